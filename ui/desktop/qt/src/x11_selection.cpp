// Reads the X11 clipboard on a connection of its own, so that an offer's size is known before
// its bytes are fetched and a transfer in pieces (INCR) stops as soon as it passes the limit.

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "internal.hpp"

namespace tovarn::ui::desktop::detail {

namespace {

using Error = ClipboardError;
using Clock = std::chrono::steady_clock;

// Owners that take longer than this to answer are treated as gone, as Qt does.
constexpr auto kAnswerTime = std::chrono::seconds(3);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT: xcb allocates with malloc
};
// Owns a reply or event from xcb; null stands for a request that got no reply or a wait that ran
// out, so test it before use.
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// One connection with a tiny input-only window that acts as the requestor. convert() has the owner
// store its data in property_ on that window, size_of() measures it and take() fetches it. All
// transfers share that one property, so they must run one after another, and only once ok() has
// returned true.
class Reader {
 public:
  Reader() {
    int screen_no = 0;
    conn_ = xcb_connect(nullptr, &screen_no);
    // xcb_connect returns an object even on failure, so the destructor can disconnect it here too;
    // ok_ stays false and window_ stays 0.
    if (xcb_connection_has_error(conn_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_no && it.rem > 0; ++i) xcb_screen_next(&it);
    window_ = xcb_generate_id(conn_);
    // An INCR owner announces each piece only by changing the property, so without this mask
    // convert() would time out on the first piece.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = atom("CLIPBOARD");
    incr_ = atom("INCR");
    property_ = atom("TOVARN_SELECTION");
    ok_ = clipboard_ && incr_ && property_;
  }
  ~Reader() {
    if (window_) xcb_destroy_window(conn_, window_);
    xcb_disconnect(conn_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

  xcb_atom_t atom(const char* name) {
    const auto len = static_cast<std::uint16_t>(std::char_traits<char>::length(name));
    XcbPtr<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, len, name), nullptr));
    if (!r) return XCB_ATOM_NONE;
    return r->atom;
  }

  // The offer of `target`: none when the owner has no such offer or no owner answers.
  ClipboardResult<std::optional<QByteArray>> convert(xcb_atom_t target, std::size_t limit) {
    // Clears what an abandoned transfer may have left, so that size_of() cannot measure old data.
    xcb_delete_property(conn_, window_, property_);
    xcb_convert_selection(conn_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    // wait() only reads, so without a flush the request could sit in xcb's buffer until the
    // deadline.
    xcb_flush(conn_);
    const auto deadline = Clock::now() + kAnswerTime;
    XcbPtr<xcb_generic_event_t> ev = wait(deadline, [&](xcb_generic_event_t* e) {
      // The owner sends this notice with SendEvent, which sets the top bit of the type; the mask
      // removes it before comparing.
      return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
             reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window_;
    });
    if (!ev) return std::optional<QByteArray>();
    // The owner answered, but refused this target.
    if (reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property == XCB_NONE)
      return std::optional<QByteArray>();

    auto head = size_of();
    if (!head) return std::optional<QByteArray>();
    // For INCR the property holds a size hint rather than data, so the limit is applied to the
    // pieces instead.
    if (head->type != incr_) {
      // Checked while the bytes are still on the server: 5000 bytes against a limit of 1000 give
      // TooLarge{5000, 1000} with nothing fetched.
      if (head->bytes > limit) {
        xcb_delete_property(conn_, window_, property_);
        xcb_flush(conn_);
        return std::unexpected(Error::TooLarge{head->bytes, limit});
      }
      return std::optional<QByteArray>(take(head->bytes));
    }

    // In pieces: deleting the property asks for the next one; an empty piece ends it.
    QByteArray out;
    xcb_delete_property(conn_, window_, property_);
    xcb_flush(conn_);
    for (;;) {
      // Each piece gets a fresh deadline, so a long transfer may exceed three seconds in total
      // while its owner keeps answering.
      const auto piece_deadline = Clock::now() + kAnswerTime;
      XcbPtr<xcb_generic_event_t> note = wait(piece_deadline, [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        // Our own deletions raise this event too, with another state; accepting those would read a
        // missing property as the empty last piece.
        return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!note) return std::unexpected(Error::NoAnswer{});
      auto piece = size_of();
      if (!piece) return std::unexpected(Error::Unreadable{});
      if (piece->bytes == 0) {
        xcb_delete_property(conn_, window_, property_);
        xcb_flush(conn_);
        return std::optional<QByteArray>(std::move(out));
      }
      // Counted before fetching, so `out` never outgrows the limit: 1,000,000 bytes held plus a
      // piece of 65,536 stops at a limit of 1,048,576. The piece is not deleted here, so the owner
      // is not asked for another.
      if (static_cast<std::size_t>(out.size()) + piece->bytes > limit)
        return std::unexpected(Error::TooLargeInPieces{limit});
      out.append(take(piece->bytes));
    }
  }

 private:
  struct Head {
    xcb_atom_t type;
    std::size_t bytes;
  };

  // The property's type and length, without its bytes.
  std::optional<Head> size_of() {
    XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    if (!r) return std::nullopt;
    // Asking for zero words returns no data and leaves the whole length in bytes_after.
    return Head{r->type, r->bytes_after};
  }

  // Reads and deletes the property, `bytes` long as size_of() said.
  QByteArray take(std::size_t bytes) {
    // The protocol counts in words of four bytes, so 5 bytes need 2. Rounding down would leave a
    // remainder, and the server deletes the property only when nothing remains, which would stall
    // a transfer in pieces.
    const auto words = static_cast<std::uint32_t>((bytes + 3) / 4);
    XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
        nullptr));
    if (!r) return {};
    const int len = xcb_get_property_value_length(r.get());
    return {static_cast<const char*>(xcb_get_property_value(r.get())), len};
  }

  // Returns the first event that `match` accepts and drops those before it; null means the
  // deadline passed or the connection broke. The queue is drained before poll() because xcb may
  // have read events off the socket while fetching a reply, and poll() would not report those.
  template <class Match>
  XcbPtr<xcb_generic_event_t> wait(Clock::time_point deadline, Match match) {
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        XcbPtr<xcb_generic_event_t> held(e);
        if (match(e)) return held;
      }
      if (xcb_connection_has_error(conn_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  xcb_connection_t* conn_ = nullptr;
  // Stays 0 until the connection works, which tells the destructor whether there is a window to
  // destroy.
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
  bool ok_ = false;
};

}  // namespace

// Tries `targets` in the caller's order of preference and returns the first that the owner both
// lists and delivers; an empty optional means none did.
ClipboardResult<std::optional<X11Offer>> read_x11_clipboard(const QStringList& targets,
                                                            std::size_t limit) {
  Reader reader;
  if (!reader.ok()) return std::unexpected(Error::DisplayUnreachable{});
  // The list of targets is a few atoms; a long one is not a list of targets.
  TOVARN_TRY(list, reader.convert(reader.atom("TARGETS"), 64 * 1024));
  if (!list) return std::optional<X11Offer>();
  // The division drops a trailing partial atom, which keeps the copy inside the list: 22 bytes
  // give 5 atoms.
  std::vector<xcb_atom_t> offered(static_cast<std::size_t>(list->size()) / sizeof(xcb_atom_t));
  std::memcpy(offered.data(), list->constData(), offered.size() * sizeof(xcb_atom_t));
  for (const QString& target : targets) {
    const xcb_atom_t a = reader.atom(ss(target).c_str());
    // Asking only for listed formats spares a request that could wait the full three seconds.
    if (a == XCB_ATOM_NONE || std::find(offered.begin(), offered.end(), a) == offered.end())
      continue;
    TOVARN_TRY(bytes, reader.convert(a, limit));
    // An owner may list a format and still not deliver it, so the next one gets its turn.
    if (!bytes) continue;
    return std::optional<X11Offer>(X11Offer{target, std::move(*bytes)});
  }
  return std::optional<X11Offer>();
}

}  // namespace tovarn::ui::desktop::detail
