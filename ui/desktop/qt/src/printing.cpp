// Printing through the Print portal (PreparePrint, then Print with the PDF as an unlinked file),
// and where the portal's dialog fails, the PDF viewer through the opener.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QVariantMap>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "internal.hpp"
#include "relay.hpp"
#include "tovarn/base/io.hpp"

namespace tovarn::ui::desktop::detail {

namespace {

// Takes a PDF as a numbered job and reports its outcome later through the sink. print copies the
// bytes into an in-memory file and returns the id; prepare shows the portal's dialog and send
// passes the file on with the token from it. Without a portal, or when the dialog fails,
// show_in_viewer writes a named copy and opens that, but a failure after Print was called is only
// reported. The callbacks share the Job, which keeps its descriptor open until the last of them is
// gone.
const QString kPrint = QStringLiteral("org.freedesktop.portal.Print");
constexpr std::uint32_t kAnswered = 0;
constexpr std::uint32_t kCancelled = 1;

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// write may take less than it is given, so the loop goes on from done: if 65536 of 100000 bytes
// are taken, 34464 remain. On false, errno still holds the reason, and the callers read it.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The PDF in a file without a name that only this user may read.
Result<base::UniqueFd> unnamed_pdf(std::span<const std::uint8_t> pdf) {
  base::UniqueFd fd(::memfd_create("tovarn-print", MFD_CLOEXEC));
  // The steps stop at the first failure, so errno belongs to that step. The seek back to the start
  // matters because a passed descriptor shares its offset, and a reader would otherwise begin at
  // the end.
  if (!fd || ::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), pdf) ||
      ::lseek(fd.get(), 0, SEEK_SET) != 0)
    return std::unexpected(DesktopError::PrintNotWritten{system_text(errno)});
  return fd;
}

}  // namespace

class Printer : public QObject {
 public:
  Printer(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {}
  // Viewer copies stay until now because a viewer may open its file long after open_file has
  // returned. The error code keeps remove from throwing in the destructor.
  ~Printer() override {
    std::error_code ignored;
    for (const auto& file : viewer_files_) std::filesystem::remove(file, ignored);
  }

  Result<std::uint64_t> print(std::span<const std::uint8_t> pdf, std::string_view title) {
    TOVARN_TRY(fd, unnamed_pdf(pdf));
    // The parent window is fixed here, so later steps of the job name the same one even if another
    // window has become active.
    auto job = std::make_shared<Job>(Job{next_++, std::move(fd), qs(title), dialog_parent()});
    if (!portal_version(bus_, kPrint)) {
      // No print dialog at all: the viewer, once the caller has its job id.
      QMetaObject::invokeMethod(
          this, [this, job] { show_in_viewer(*job); }, Qt::QueuedConnection);
      return job->id;
    }
    prepare(job);
    return job->id;
  }

 private:
  struct Job {
    std::uint64_t id;
    base::UniqueFd pdf;
    QString title;
    QString parent;
  };

  using Answer = std::function<void(std::uint32_t code, const QVariantMap& results)>;
  using Refusal = std::function<void(const std::string& why)>;

  // A portal request: its Response goes to `answer`, an error reply to `refused`, once.
  void ask(const QString& method, QList<QVariant> arguments, QVariantMap options, Answer answer,
           Refusal refused) {
    const PortalRequest req = portal_request(bus_);
    options.insert(QStringLiteral("handle_token"), req.token);
    // The relay starts without a handler because the handler needs the relay's own pointer; it is
    // set just below, before listening begins.
    auto* relay = new Relay(nullptr, this);
    auto settled = std::make_shared<bool>(false);
    relay->set([relay, settled, answer](const QDBusMessage& m) {
      // settled is shared with the error path below; whichever comes first sets it and the other
      // returns, so just one of answer and refused runs.
      if (std::exchange(*settled, true)) return;
      // Deletion is deferred because this code runs inside the relay's own callback.
      relay->deleteLater();
      const auto args = m.arguments();
      answer(args.value(0).toUInt(), qdbus_cast<QVariantMap>(args.value(1)));
    });
    // Listening starts before the call is sent, so a Response that comes quickly is not missed.
    relay->listen(bus_, kPortalService, req.path, QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPrint, method);
    arguments.append(options);
    call.setArguments(arguments);
    // The timeout is 86400000 ms, one day. A timeout would come back as an error reply and count
    // as a refusal, so it is kept far from any slow portal.
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call, 24 * 3600 * 1000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, relay, settled, refused, req](QDBusPendingCallWatcher* self) {
              self->deleteLater();
              QDBusPendingReply<QDBusObjectPath> reply = *self;
              if (reply.isError()) {
                if (std::exchange(*settled, true)) return;
                relay->deleteLater();
                return refused(error_text(reply.error()));
              }
              // Older portals answer on a path of their own choosing.
              if (reply.value().path() != req.path)
                relay->listen(bus_, kPortalService, reply.value().path(),
                              QStringLiteral("org.freedesktop.portal.Request"),
                              QStringLiteral("Response"));
            });
  }

  void prepare(const std::shared_ptr<Job>& job) {
    ask(
        QStringLiteral("PreparePrint"), {job->parent, job->title, QVariantMap(), QVariantMap()},
        {{QStringLiteral("modal"), true}},
        [this, job](std::uint32_t code, const QVariantMap& results) {
          // Cancelling ends the job, as the user has decided. Any other code except answered means
          // that the dialog failed, and the viewer takes over.
          if (code == kCancelled) return finish(*job, PrintOutcome::Cancelled);
          if (code != kAnswered) return show_in_viewer(*job);
          // The token ties the Print call to the settings that the user chose in this dialog.
          send(job, results.value(QStringLiteral("token")).toUInt());
        },
        [this, job](const std::string&) { show_in_viewer(*job); });
  }

  void send(const std::shared_ptr<Job>& job, std::uint32_t token) {
    ask(
        QStringLiteral("Print"),
        {job->parent, job->title, QVariant::fromValue(QDBusUnixFileDescriptor(job->pdf.get()))},
        {{QStringLiteral("token"), token}, {QStringLiteral("modal"), true}},
        [this, job](std::uint32_t code, const QVariantMap&) {
          if (code == kAnswered) return finish(*job, PrintOutcome::Printed);
          if (code == kCancelled) return finish(*job, PrintOutcome::Cancelled);
          // Here the viewer is not tried: the dialog has been answered already, so the job ends
          // with an error.
          fail(*job, DesktopError::PrintRefused{"the print dialog ended without printing"});
        },
        [this, job](const std::string& why) { fail(*job, DesktopError::PrintRefused{why}); });
  }

  // A copy of the PDF in $XDG_RUNTIME_DIR/tovarn (0600), which only this user can reach.
  Result<std::filesystem::path> viewer_file(const Job& job) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
      return std::unexpected(DesktopError::NoPdfViewer{"XDG_RUNTIME_DIR is not set"});
    const std::filesystem::path folder = std::filesystem::path(runtime) / "tovarn";
    struct stat st {};
    // An existing folder is accepted, so EEXIST is no failure. lstat does not follow links, so a
    // link in the folder's place is turned down, as is a folder that another user owns.
    if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return std::unexpected(
          DesktopError::NoPdfViewer{folder.string() + " is not a private folder"});
    std::string name = (folder / "print-XXXXXX.pdf").string();
    // mkstemps replaces the six X in place, so name must be writable and then holds the real path;
    // 4 is the length of the .pdf suffix.
    base::UniqueFd out(::mkstemps(name.data(), 4));
    if (!out) return std::unexpected(DesktopError::NoPdfViewer{system_text(errno)});
    // The name is recorded before the copying, so a half-written file is removed by the destructor
    // too.
    viewer_files_.emplace_back(name);
    std::vector<std::uint8_t> chunk(1 << 16);
    for (off_t at = 0;;) {
      // pread takes its own offset and leaves the descriptor's position at the start. A PDF of
      // 200000 bytes is read as three chunks of 65536, one of 3392 and then 0, which ends the
      // loop.
      const ssize_t n = ::pread(job.pdf.get(), chunk.data(), chunk.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || !write_all(out.get(), std::span(chunk.data(), n > 0 ? n : 0)))
        return std::unexpected(DesktopError::NoPdfViewer{system_text(errno)});
      if (n == 0) break;
      at += n;
    }
    std::memset(chunk.data(), 0, chunk.size());
    return std::filesystem::path(name);
  }

  // Each path sends one event for the job. ShownInViewer says only that the opener took the file;
  // whether the user prints from there is not known.
  void show_in_viewer(const Job& job) {
    auto file = viewer_file(job);
    if (!file) return fail(job, std::move(file.error()));
    if (auto opened = open_file(*file, job.parent); !opened)
      return fail(job, DesktopError::NoPdfViewer{base::error_chain(opened.error())});
    finish(job, PrintOutcome::ShownInViewer);
  }

  void finish(const Job& job, PrintOutcome outcome) { sink_(PrintFinished{job.id, outcome}); }
  void fail(const Job& job, DesktopError error) { sink_(PrintFailed{job.id, std::move(error)}); }

  QDBusConnection bus_;
  Sink sink_;
  std::uint64_t next_ = 1;
  std::vector<std::filesystem::path> viewer_files_;
};

Own<Printer> make_printer(QDBusConnection bus, const Sink& sink) {
  return Own<Printer>(new Printer(std::move(bus), sink));
}
Result<std::uint64_t> request_print(Printer& p, std::span<const std::uint8_t> pdf,
                                    std::string_view title) {
  return p.print(pdf, title);
}
// Deleting the Printer also removes the copies made for the viewer.
void destroy(Printer* p) {
  delete p;
}

}  // namespace tovarn::ui::desktop::detail
