# What keeps a first build of the program and its tests short on a small machine.

# Linking the debug information of a hundred programs dominates a build with GNU ld; lld (or gold)
# does the same links in a fraction of the time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KAVELO_LINKER_LLD)
if(KAVELO_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
else()
    check_linker_flag(CXX -fuse-ld=gold KAVELO_LINKER_GOLD)
    if(KAVELO_LINKER_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()

# Qt's headers most files include, parsed once per target kind instead of once per file.
set(KAVELO_PRECOMPILED_HEADERS
    <algorithm> <functional> <memory> <vector>
    <QApplication> <QColor> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QGuiApplication> <QHBoxLayout>
    <QImage> <QLabel> <QList> <QObject> <QPainter> <QPixmap> <QPointer> <QPushButton> <QRect> <QScreen>
    <QSettings> <QString> <QTimer> <QToolButton> <QVBoxLayout> <QWidget>)

# Precompiled headers (those above and EXTRA) for TARGET. Unity batches are left out on purpose: most
# files keep a file-local text() and kContext of their own, which clash once files are batched.
function(kavelo_speed_up target)
    target_precompile_headers(${target} PRIVATE ${KAVELO_PRECOMPILED_HEADERS} ${ARGN})
    # -Winvalid-pch: a header that cannot be reused says so instead of quietly costing the time again.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

