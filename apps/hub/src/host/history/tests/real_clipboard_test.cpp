// The clip history on the real clipboard under Xvfb, with xclip as the other program.

#include "history_testing.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "tovarn/ui/desktop/real.hpp"

namespace tovarn::hub::history::test {
namespace {

using ui::desktop::ClipboardChange;
using ui::desktop::ClipboardChanged;

bool spin_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// xclip's standard output, while the Qt loop keeps serving our own copies.
std::string xclip_out() {
  QProcess p;
  p.start(QStringLiteral("xclip"),
          {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  spin_until([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(1); });
  return p.readAllStandardOutput().toStdString();
}

// The real desktop services, and xclip copying as another program would.
struct Desktop {
  Desktop() {
    auto board = services->clipboard();
    if (!board) std::abort();
    clipboard = *board;
  }
  ~Desktop() {
    for (auto& p : copies) {
      p->terminate();
      if (!p->waitForFinished(2000)) p->kill();
      p->waitForFinished();
    }
  }

  // Copies `data` with xclip and waits for the change it makes.
  ClipboardChange copy(const QByteArray& data, const QString& target = {}) {
    const std::size_t seen = events.size();
    QStringList args{QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                     QStringLiteral("clipboard")};
    if (!target.isEmpty()) args << QStringLiteral("-t") << target;
    auto& p = copies.emplace_back(std::make_unique<QProcess>());
    p->start(QStringLiteral("xclip"), args);
    p->waitForStarted();
    p->write(data);
    p->closeWriteChannel();
    const ClipboardChange* change = nullptr;
    EXPECT_TRUE(spin_until([&] {
      for (std::size_t i = seen; i < events.size(); ++i)
        if (const auto* c = std::get_if<ClipboardChanged>(&events[i]);
            c && !c->change.own && !c->change.formats.empty())
          change = &c->change;
      return change != nullptr;
    }));
    return change ? *change : ClipboardChange{};
  }

  std::vector<ui::desktop::Event> events;
  std::unique_ptr<ui::desktop::Services> services =
      ui::desktop::real_services([this](ui::desktop::Event e) { events.push_back(std::move(e)); });
  ui::desktop::Clipboard* clipboard = nullptr;
  std::vector<std::unique_ptr<QProcess>> copies;
};

struct RealHub : Hub {
  explicit RealHub(std::vector<std::string> names) : Hub(std::move(names)) {
    history.clipboard = desktop.clipboard;
    apply_recording_switch(history, host, ctx);
  }
  bool copy(const QByteArray& data, const QString& target = {}) {
    return clipboard_changed(history, host, ctx, desktop.copy(data, target));
  }
  Desktop desktop;
};

TEST(RealClipboard, ACopyIsRecordedInEveryRecordingStore) {
  RealHub hub({"a", "b"});
  EXPECT_TRUE(hub.copy("hello"));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sqlite3(hub.db(i), "select hex(substr(body, 1, 1)), length(body) from items"),
              "80|306\n");
    EXPECT_EQ(hub.clips(i).at(0).clip.content, text("hello"));
  }
  const auto first = hub.clips(0).at(0).clip.copied_at;
  spin(5);
  EXPECT_TRUE(hub.copy("hello"));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sqlite3(hub.db(i), "select count(*) from items"), "1\n");
    EXPECT_GT(hub.clips(i).at(0).clip.copied_at, first);
  }
}

TEST(RealClipboard, ASecretStaysInMemory) {
  RealHub hub({"a", "b"});
  for (std::size_t i = 0; i < 2; ++i) (void)hub.store(i);
  EXPECT_TRUE(hub.copy(QByteArray::fromStdString(kToken)));
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(sqlite3(hub.db(i), "select count(*) from items"), "0\n");
  EXPECT_EQ(secret_texts(hub.history), std::vector<std::string>{kToken});
  hub.ctx.advance(61s);
  EXPECT_TRUE(tick(hub.history, hub.host, hub.ctx));
  EXPECT_TRUE(hub.history.secrets.empty());

  EXPECT_TRUE(hub.copy(QByteArray::fromStdString(kToken + "x")));
  ASSERT_EQ(hub.history.secrets.size(), 1u);
  hub.vault(0).unlocked = false;
  hub.vault(1).unlocked = false;
  EXPECT_TRUE(expire_secret_clips(hub.history, hub.host, hub.ctx));
  EXPECT_TRUE(hub.history.secrets.empty());
}

TEST(RealClipboard, HtmlWithoutTextIsRich) {
  RealHub hub({"s"});
  EXPECT_TRUE(hub.copy("<b>a</b>&amp;<i>b</i>", QStringLiteral("text/html")));
  EXPECT_EQ(hub.clips(0).at(0).clip.content, rich("a & b", "<b>a</b>&amp;<i>b</i>"));
}

TEST(RealClipboard, CollectedCopiesArePastedAsLines) {
  RealHub hub({"a", "b"});
  ASSERT_TRUE(start_collecting(hub.history, hub.host, hub.ctx));
  for (const char* copy : {"a", "b\r\n", "c"}) EXPECT_TRUE(hub.copy(copy));
  auto stopped = stop_collecting(hub.history, hub.host);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, 3u);
  EXPECT_EQ(xclip_out(), "a\nb\nc");
  EXPECT_EQ(
      hub.host.labels_of(TrayItem::Collect),
      (std::vector<std::string>{"Stop collecting (0)", "Stop collecting (1)", "Stop collecting (2)",
                                "Stop collecting (3)", "Collect copies"}));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(hub.texts(i), std::vector<std::string>{"a\nb\nc"});

  // Our own copy comes back marked as ours and is not recorded again.
  ASSERT_TRUE(spin_until([&] {
    for (const auto& e : hub.desktop.events)
      if (const auto* c = std::get_if<ClipboardChanged>(&e); c && c->change.own) return true;
    return false;
  }));
  for (const auto& e : hub.desktop.events) {
    if (const auto* c = std::get_if<ClipboardChanged>(&e); c && c->change.own) {
      EXPECT_FALSE(clipboard_changed(hub.history, hub.host, hub.ctx, c->change));
    }
  }
  EXPECT_EQ(hub.texts(0).size(), 1u);
}

}  // namespace
}  // namespace tovarn::hub::history::test
