// A plain xcb window for tests, shaped by options. Prints its window id (decimal) once mapped (with
// --desktop: once a window manager took it in, since one keeps windows of other desktops unmapped)
// and stays until killed.
//
//   --geometry WxH+X+Y     size and position (default 200x150+100+100)
//   --color RRGGBB         solid background (default ff0000)
//   --title TEXT           both _NET_WM_NAME and WM_NAME
//   --net-name TEXT        only _NET_WM_NAME
//   --wm-name TEXT         only WM_NAME
//   --bad-net-name         _NET_WM_NAME with a wrong type and format (CARDINAL/32)
//   --class NAME[,CLASS]   WM_CLASS instance and class (class defaults to the instance)
//   --pid N                _NET_WM_PID value (default: this process's id)
//   --no-pid               omit _NET_WM_PID
//   --type NAME            _NET_WM_WINDOW_TYPE_<NAME> (normal, dock, dialog, utility, ...)
//   --override-redirect    bypass the window manager
//   --opacity F            _NET_WM_WINDOW_OPACITY as a fraction 0..1
//   --desktop N            _NET_WM_DESKTOP
//   --destroy-on-focus     destroy the window (and exit) as soon as it gets the input focus
//   --scroll-page LENGTH   show the scrolling tests' page (scroll_page.h), LENGTH rows long, and
//                          scroll it by wheel notches; the first shown row is published in the
//                          window property KAVELO_SCROLL_OFFSET (CARDINAL) after every change
//   --scroll-step N        rows per wheel notch (default 40)
//   --horizontal           the page runs left to right (screen x is the page's row)
//   --band-rows N          repaint the page in bands of N screen rows, top to bottom, as many
//                          X11 programs do, each band sent on its own
//   --band-delay MS        wait MS milliseconds after each band (a slow or loaded program)
//   --fixed-header N       the first N screen rows are a bar that stays put while the page scrolls
//                          under it (columns when --horizontal)
//   --fixed-footer N       the same for the last N screen rows
//   --moving-element ROW[,ROW...]
//                          a 48 x 48 square on the page at each page row ROW, centred across it,
//                          that changes colour on its own every --moving-interval MS (default 15),
//                          redrawn alone each time (all squares step together)
//   --count-clicks         counts the left-button presses the window gets in the window property
//                          KAVELO_CLICKS (CARDINAL), 0 from the start
//   --element-redraws-page the whole page is redrawn at each step of the moving elements, the
//                          same pixels around them (as a browser repaints its whole view)
//   --expose-delay MS      wait MS milliseconds before repainting an uncovered page
//   --expose-bottom-first N  on an uncovering, draw the last N screen rows at once, before the
//                          --expose-delay wait and the whole page (a program that paints the
//                          uncovered part out of order)
//   --key-scroll           any key pressed in the window scrolls the page one notch down
//   --ticker MS            a band an eighth of the window wide, orange (f08020), steps one band to
//                          the right every MS milliseconds (wrapping round) over the plain colour,
//                          so the window changes all the time; the band starts at the left
#include "living_page.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    int16_t x = 100;
    int16_t y = 100;
    uint16_t width = 200;
    uint16_t height = 150;
    uint32_t color = 0xff0000;
    std::optional<std::string> netName;
    std::optional<std::string> wmName;
    bool badNetName = false;
    std::optional<std::string> instance;
    std::optional<std::string> windowClass;
    bool setPid = true;
    uint32_t pid = static_cast<uint32_t>(getpid());
    std::optional<std::string> type;
    bool overrideRedirect = false;
    std::optional<double> opacity;
    std::optional<uint32_t> desktop;
    bool destroyOnFocus = false;
    int scrollPage = 0;
    int scrollStep = 40;
    bool horizontal = false;
    int bandRows = 0;
    int bandDelayMs = 0;
    int fixedHeader = 0;
    int fixedFooter = 0;
    std::vector<int> movingElements;
    int movingIntervalMs = 15;
    bool elementRedrawsPage = false;
    bool countClicks = false;
    int exposeDelayMs = 0;
    int exposeBottomFirst = 0;
    bool keyScroll = false;
    int tickerMs = 0;
};

[[noreturn]] void usage(char const* what)
{
    std::fprintf(stderr, "kavelo_fixture_window: bad option %s\n", what);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(arg.c_str());
            return argv[++i];
        };
        if (arg == "--geometry") {
            unsigned w = 0, h = 0;
            int x = 0, y = 0;
            if (std::sscanf(value().c_str(), "%ux%u%d%d", &w, &h, &x, &y) != 4 || w == 0 || h == 0)
                usage(arg.c_str());
            o.width = static_cast<uint16_t>(w);
            o.height = static_cast<uint16_t>(h);
            o.x = static_cast<int16_t>(x);
            o.y = static_cast<int16_t>(y);
        } else if (arg == "--color") {
            o.color = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 16)) & 0xffffff;
        } else if (arg == "--title") {
            o.netName = o.wmName = value();
        } else if (arg == "--net-name") {
            o.netName = value();
        } else if (arg == "--wm-name") {
            o.wmName = value();
        } else if (arg == "--bad-net-name") {
            o.badNetName = true;
        } else if (arg == "--class") {
            const std::string v = value();
            const auto comma = v.find(',');
            o.instance = v.substr(0, comma);
            o.windowClass = comma == std::string::npos ? v : v.substr(comma + 1);
        } else if (arg == "--pid") {
            o.pid = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--no-pid") {
            o.setPid = false;
        } else if (arg == "--type") {
            o.type = value();
        } else if (arg == "--override-redirect") {
            o.overrideRedirect = true;
        } else if (arg == "--opacity") {
            o.opacity = std::strtod(value().c_str(), nullptr);
        } else if (arg == "--desktop") {
            o.desktop = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--destroy-on-focus") {
            o.destroyOnFocus = true;
        } else if (arg == "--scroll-page") {
            o.scrollPage = std::atoi(value().c_str());
        } else if (arg == "--scroll-step") {
            o.scrollStep = std::atoi(value().c_str());
        } else if (arg == "--horizontal") {
            o.horizontal = true;
        } else if (arg == "--band-rows") {
            o.bandRows = std::atoi(value().c_str());
        } else if (arg == "--band-delay") {
            o.bandDelayMs = std::atoi(value().c_str());
        } else if (arg == "--fixed-header") {
            o.fixedHeader = std::atoi(value().c_str());
        } else if (arg == "--fixed-footer") {
            o.fixedFooter = std::atoi(value().c_str());
        } else if (arg == "--moving-element") {
            const std::string rows = value();
            for (size_t start = 0; start <= rows.size();) {
                const size_t comma = std::min(rows.find(',', start), rows.size());
                o.movingElements.push_back(std::atoi(rows.substr(start, comma - start).c_str()));
                start = comma + 1;
            }
        } else if (arg == "--count-clicks") {
            o.countClicks = true;
        } else if (arg == "--element-redraws-page") {
            o.elementRedrawsPage = true;
        } else if (arg == "--moving-interval") {
            o.movingIntervalMs = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--expose-delay") {
            o.exposeDelayMs = std::atoi(value().c_str());
        } else if (arg == "--expose-bottom-first") {
            o.exposeBottomFirst = std::atoi(value().c_str());
        } else if (arg == "--key-scroll") {
            o.keyScroll = true;
        } else if (arg == "--ticker") {
            o.tickerMs = std::max(1, std::atoi(value().c_str()));
        } else {
            usage(arg.c_str());
        }
    }
    return o;
}

xcb_atom_t atom(xcb_connection_t* c, std::string const& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void setProperty(xcb_connection_t* c, xcb_window_t w, std::string const& name, xcb_atom_t type, uint8_t format,
                 uint32_t length, void const* data)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, name), type, format, length, data);
}

// The page scrolled to `offset` between its fixed bars, drawn in strips that stay below the
// server's request size.
struct ScrollPage {
    static constexpr int kElementSize = scrollpage::kMovingElementSize;
    Options const& o;
    std::vector<uint32_t> pixels; // stitch orientation: rows along the scrolling direction
    std::vector<uint32_t> header;
    std::vector<uint32_t> footer;
    int across;                   // page width (screen height when horizontal)
    int offset = 0;
    int elementState = 0;

    explicit ScrollPage(Options const& options)
        : o(options)
        , across(options.horizontal ? options.height : options.width)
    {
        pixels = scrollpage::makePage(across, o.scrollPage, 11);
        header = scrollpage::makeBar(across, o.fixedHeader, scrollpage::kHeaderSeed);
        footer = scrollpage::makeBar(across, o.fixedFooter, scrollpage::kFooterSeed);
    }
    int visible() const { return o.horizontal ? o.width : o.height; }
    // The rows the page scrolls in, between the bars.
    int viewport() const { return visible() - o.fixedHeader - o.fixedFooter; }
    void scroll(int notches) { offset = std::clamp(offset + notches * o.scrollStep, 0, std::max(0, o.scrollPage - viewport())); }

    uint32_t elementColour() const
    {
        return scrollpage::kMovingElementColours[elementState % std::size(scrollpage::kMovingElementColours)] & 0xffffffu;
    }
    int elementColumn() const { return across / 2 - kElementSize / 2; }

    // The pixel at a screen row and column of the stitch orientation.
    uint32_t pixel(int row, int column) const
    {
        if (row < o.fixedHeader)
            return header[size_t(row) * size_t(across) + size_t(column)] & 0xffffffu;
        if (row >= visible() - o.fixedFooter)
            return footer[size_t(row - (visible() - o.fixedFooter)) * size_t(across) + size_t(column)] & 0xffffffu;
        const int pageRow = offset + row - o.fixedHeader;
        if (column >= elementColumn() && column < elementColumn() + kElementSize) {
            for (int element : o.movingElements) {
                if (pageRow >= element && pageRow < element + kElementSize)
                    return elementColour();
            }
        }
        return pixels[size_t(pageRow) * size_t(across) + size_t(column)] & 0xffffffu;
    }

    // Draws the screen rows [top, bottom) of columns [left, right) (window pixels).
    void draw(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, int left, int top, int right, int bottom,
              bool banded) const
    {
        constexpr int strip = 16;
        const int w = right - left;
        std::vector<uint32_t> rows(size_t(w) * strip);
        for (int y0 = top; y0 < bottom;) {
            const int bandLeft = banded && o.bandRows > 0 ? o.bandRows - y0 % o.bandRows : strip;
            const int count = std::min({strip, bottom - y0, bandLeft});
            for (int y = 0; y < count; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int screenX = left + x;
                    const int screenY = y0 + y;
                    rows[size_t(y) * size_t(w) + size_t(x)] = o.horizontal ? pixel(screenX, screenY) : pixel(screenY, screenX);
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(w), uint16_t(count), int16_t(left),
                          int16_t(y0), 0, 24, uint32_t(size_t(w) * size_t(count) * 4),
                          reinterpret_cast<uint8_t const*>(rows.data()));
            y0 += count;
            // A band is on the screen before the next one is drawn.
            if (banded && o.bandRows > 0 && y0 % o.bandRows == 0 && y0 < bottom) {
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                if (o.bandDelayMs > 0)
                    usleep(useconds_t(o.bandDelayMs) * 1000);
            }
        }
    }
    void draw(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc) const
    {
        draw(c, window, gc, 0, 0, o.width, o.height, true);
    }

    // The elements' next state, each redrawn alone where it shows between the bars.
    void changeElements(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc)
    {
        ++elementState;
        if (o.elementRedrawsPage) {
            draw(c, window, gc, 0, 0, o.width, o.height, false);
            return;
        }
        for (int element : o.movingElements) {
            const int first = std::max(o.fixedHeader, element - offset + o.fixedHeader);
            const int end = std::min(visible() - o.fixedFooter, element + kElementSize - offset + o.fixedHeader);
            if (first >= end)
                continue;
            if (o.horizontal)
                draw(c, window, gc, first, elementColumn(), end, elementColumn() + kElementSize, false);
            else
                draw(c, window, gc, elementColumn(), first, elementColumn() + kElementSize, end, false);
        }
    }
};

int64_t nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string upper(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

}

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "kavelo_fixture_window: cannot connect to the X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    uint32_t scrollEvents
        = o.scrollPage > 0 ? XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS : 0u;
    if (o.countClicks)
        scrollEvents |= XCB_EVENT_MASK_BUTTON_PRESS;
    const uint32_t values[] = {o.color, o.overrideRedirect ? 1u : 0u,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE
                                   | XCB_EVENT_MASK_PROPERTY_CHANGE | scrollEvents};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, o.x, o.y, o.width, o.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (o.netName)
        setProperty(c, window, "_NET_WM_NAME", utf8, 8, static_cast<uint32_t>(o.netName->size()), o.netName->data());
    if (o.badNetName) {
        const uint32_t junk[] = {0x41414141, 0x42424242};
        setProperty(c, window, "_NET_WM_NAME", XCB_ATOM_CARDINAL, 32, 2, junk);
    }
    if (o.wmName)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(o.wmName->size()), o.wmName->data());
    if (o.instance) {
        std::string value = *o.instance;
        value.push_back('\0');
        value += *o.windowClass;
        value.push_back('\0');
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(value.size()), value.data());
    }
    if (o.setPid)
        setProperty(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &o.pid);
    if (o.type) {
        const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_" + upper(*o.type));
        setProperty(c, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (o.opacity) {
        const double clamped = std::clamp(*o.opacity, 0.0, 1.0);
        const uint32_t value = static_cast<uint32_t>(std::llround(clamped * 0xffffffffu));
        setProperty(c, window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    if (o.desktop)
        setProperty(c, window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, 32, 1, &*o.desktop);
    // A window that dies of focus must not get it by being mapped: user time 0 asks managers not to
    // focus it then.
    if (o.destroyOnFocus) {
        const uint32_t never = 0;
        setProperty(c, window, "_NET_WM_USER_TIME", XCB_ATOM_CARDINAL, 32, 1, &never);
    }
    // Ask the window manager to keep the requested position.
    const uint32_t sizeHints[18] = {1u | 2u | 4u | 8u, static_cast<uint32_t>(o.x), static_cast<uint32_t>(o.y),
                                    o.width, o.height};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        sizeHints);

    std::optional<ScrollPage> page;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const xcb_atom_t offsetAtom = atom(c, "KAVELO_SCROLL_OFFSET");
    auto publishOffset = [&] {
        const uint32_t offset = uint32_t(page->offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, offsetAtom, XCB_ATOM_CARDINAL, 32, 1, &offset);
    };
    const xcb_atom_t clicksAtom = atom(c, "KAVELO_CLICKS");
    uint32_t clicks = 0;
    auto publishClicks = [&] { xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, clicksAtom, XCB_ATOM_CARDINAL, 32, 1, &clicks); };
    if (o.countClicks)
        publishClicks();
    if (o.scrollPage > 0) {
        page.emplace(o);
        xcb_create_gc(c, gc, window, 0, nullptr);
        publishOffset();
    }
    constexpr int kTickerBands = 8;
    int tickerBand = 0;
    // Paints one band of the ticker in the band colour or the plain one.
    auto paintBand = [&](int band, uint32_t colour) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const int left = band * o.width / kTickerBands;
        const xcb_rectangle_t rect {int16_t(left), 0, uint16_t((band + 1) * o.width / kTickerBands - left), o.height};
        xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
    };
    if (o.tickerMs > 0)
        xcb_create_gc(c, gc, window, 0, nullptr);

    const xcb_atom_t frameExtents = atom(c, "_NET_FRAME_EXTENTS");
    xcb_map_window(c, window);
    xcb_flush(c);

    bool announced = false;
    const bool moving = (page && !o.movingElements.empty()) || o.tickerMs > 0;
    const int changeIntervalMs = o.tickerMs > 0 ? o.tickerMs : o.movingIntervalMs;
    int64_t nextChange = nowMs() + changeIntervalMs;
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event && xcb_connection_has_error(c))
            break;
        if (!event && !moving) {
            event = xcb_wait_for_event(c);
            if (!event)
                break;
        }
        if (!event) {
            const int64_t wait = nextChange - nowMs();
            if (wait <= 0) {
                if (page) {
                    page->changeElements(c, window, gc);
                } else {
                    paintBand(tickerBand, o.color);
                    tickerBand = (tickerBand + 1) % kTickerBands;
                    paintBand(tickerBand, 0xf08020);
                }
                xcb_flush(c);
                nextChange += changeIntervalMs;
            } else {
                pollfd ready {xcb_get_file_descriptor(c), POLLIN, 0};
                poll(&ready, 1, int(wait));
            }
            continue;
        }
        const uint8_t kind = event->response_type & 0x7f;
        const bool managed = o.desktop && kind == XCB_PROPERTY_NOTIFY
            && reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == frameExtents;
        if ((kind == XCB_MAP_NOTIFY || managed) && !announced) {
            announced = true;
            std::printf("%u\n", window);
            std::fflush(stdout);
        } else if (kind == XCB_EXPOSE && page && reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
            if (o.exposeBottomFirst > 0) {
                const int first = std::max(0, int(o.height) - o.exposeBottomFirst);
                page->draw(c, window, gc, 0, first, o.width, o.height, false);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            }
            if (o.exposeDelayMs > 0)
                usleep(useconds_t(o.exposeDelayMs) * 1000);
            page->draw(c, window, gc);
            xcb_flush(c);
        } else if (kind == XCB_BUTTON_PRESS && o.countClicks
                   && reinterpret_cast<xcb_button_press_event_t*>(event)->detail == XCB_BUTTON_INDEX_1) {
            ++clicks;
            publishClicks();
            xcb_flush(c);
        } else if (kind == XCB_BUTTON_PRESS && page) {
            const uint8_t button = reinterpret_cast<xcb_button_press_event_t*>(event)->detail;
            const bool forOurAxis = o.horizontal ? (button == 6 || button == 7) : (button == 4 || button == 5);
            if (forOurAxis) {
                page->scroll(button == 4 || button == 6 ? -1 : 1);
                page->draw(c, window, gc);
                publishOffset();
                xcb_flush(c);
            }
        } else if (kind == XCB_KEY_PRESS && page && o.keyScroll) {
            page->scroll(1);
            page->draw(c, window, gc);
            publishOffset();
            xcb_flush(c);
        } else if (kind == XCB_FOCUS_IN && o.destroyOnFocus) {
            xcb_destroy_window(c, window);
            xcb_flush(c);
            std::free(event);
            xcb_disconnect(c);
            return 0;
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
