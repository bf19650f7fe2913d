// A file system whose one file, "stalled.png", never finishes a read: a network share that stopped
// answering. Its reads wait until the reader gives up (a signal to it, as when it is killed).
// Usage: kavelo_stalled_fs MOUNTPOINT (stays in the foreground; writes "reading" on each read).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

constexpr char stalledPath[] = "/stalled.png";
constexpr off_t stalledSize = 65536;

int getAttributes(char const* path, struct stat* status, fuse_file_info*)
{
    std::memset(status, 0, sizeof(*status));
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, stalledPath) == 0) {
        status->st_mode = S_IFREG | 0644;
        status->st_nlink = 1;
        status->st_size = stalledSize;
        return 0;
    }
    return -ENOENT;
}

int readDirectory(char const* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, stalledPath + 1, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int openFile(char const* path, fuse_file_info* file)
{
    if (std::strcmp(path, stalledPath) != 0)
        return -ENOENT;
    // Every read comes here instead of being served from the page cache.
    file->direct_io = 1;
    return 0;
}

int readFile(char const*, char*, size_t, off_t, fuse_file_info*)
{
    std::printf("reading\n");
    std::fflush(stdout);
    const timespec pause {0, 10 * 1000 * 1000};
    while (!fuse_interrupted())
        nanosleep(&pause, nullptr);
    return -EINTR;
}

}

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
        return 2;
    }
    fuse_operations operations {};
    operations.getattr = getAttributes;
    operations.readdir = readDirectory;
    operations.open = openFile;
    operations.read = readFile;
    // Foreground, and several threads: the reader's interruption arrives while a read waits.
    char foreground[] = "-f";
    char option[] = "-o";
    char threads[] = "max_threads=8";
    char* arguments[] = {argv[0], foreground, option, threads, argv[1], nullptr};
    return fuse_main(5, arguments, &operations, nullptr);
}
