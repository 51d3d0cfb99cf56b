// The clipboard under Xvfb, with xclip as the other program.

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <thread>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

const QString kXclip = QStringLiteral("xclip");

std::string xclip_out(const QString& target = {}) {
  QStringList args{QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
  if (!target.isEmpty()) args << QStringLiteral("-t") << target;
  return run_tool(kXclip, args).out;
}

// xclip offering `data` in the foreground until it is stopped.
std::unique_ptr<Background> xclip_in(const QByteArray& data, const QString& target = {}) {
  QStringList args{QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                   QStringLiteral("clipboard")};
  if (!target.isEmpty()) args << QStringLiteral("-t") << target;
  auto b = std::make_unique<Background>(kXclip, args);
  b->process().write(data);
  b->process().closeWriteChannel();
  return b;
}

Clipboard& board(Fixture& f) {
  auto c = f.desktop->clipboard();
  EXPECT_TRUE(c.has_value());
  return **c;
}

TEST(Clipboard, SecretCopyCarriesTheHint) {
  Fixture f;
  Clipboard& c = board(f);
  ASSERT_TRUE(c.write_secret(base::SecretString("hunter2")).has_value());
  const std::string targets = xclip_out(QStringLiteral("TARGETS"));
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_EQ(xclip_out(QStringLiteral("x-kde-passwordManagerHint")), "secret");
  EXPECT_EQ(xclip_out(), "hunter2");
  ASSERT_TRUE(c.clear().has_value());
  EXPECT_EQ(xclip_out().find("hunter2"), std::string::npos);
}

TEST(Clipboard, ClearLeavesAnotherProgramsCopy) {
  Fixture f;
  Clipboard& c = board(f);
  ASSERT_TRUE(c.write_text("mine").has_value());
  auto other = xclip_in("theirs");
  ASSERT_TRUE(spin_until([] { return xclip_out() == "theirs"; }));
  ASSERT_TRUE(c.clear().has_value());
  spin(100);
  EXPECT_EQ(xclip_out(), "theirs");
}

TEST(Clipboard, WatchReportsOthersAndOwnCopies) {
  Fixture f;
  Clipboard& c = board(f);
  ASSERT_TRUE(c.watch({}).has_value());
  auto other = xclip_in("copied elsewhere");
  // An earlier test's copy going away may report an empty clipboard first.
  const ClipboardChanged* changed = nullptr;
  ASSERT_TRUE(spin_until([&] {
    for (const auto& e : f.events)
      if (const auto* ch = std::get_if<ClipboardChanged>(&e); ch && !ch->change.formats.empty())
        changed = ch;
    return changed != nullptr;
  }));
  const ClipboardChange change = changed->change;
  EXPECT_FALSE(change.own);
  EXPECT_FALSE(change.secret);
  auto text = c.read_text(&change);
  ASSERT_TRUE(text.has_value()) << to_string(text.error());
  EXPECT_EQ(*text, std::optional<std::string>("copied elsewhere"));

  f.events.clear();
  ASSERT_TRUE(c.write_text("ours").has_value());
  const auto* own = f.wait_for<ClipboardChanged>();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->change.own);
  // The older change can no longer be read.
  auto stale = c.read_text(&change);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), ClipboardError::Stale{});
}

TEST(Clipboard, OffersBeyondTheLimitsAreRefused) {
  Fixture f;
  Clipboard& c = board(f);
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("p.png"));
  QImage img(40, 30, QImage::Format_RGBA8888);
  img.fill(QColor(10, 20, 30, 255));
  ASSERT_TRUE(img.save(png));
  QFile file(png);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto other = xclip_in(file.readAll(), QStringLiteral("image/png"));
  ASSERT_TRUE(spin_until(
      [] { return xclip_out(QStringLiteral("TARGETS")).find("image/png") != std::string::npos; }));

  struct Case {
    WatchOptions options;
    std::optional<ClipboardError::Kind> error;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{.max_offer_bytes = 16}, ClipboardError::Kind::TooLarge},
      {{.max_pixels = 40 * 30 - 1}, ClipboardError::Kind::TooLarge},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(c.watch(k.options).has_value());
    auto picture = c.read_picture();
    if (k.error) {
      ASSERT_FALSE(picture.has_value());
      EXPECT_EQ(kind(picture.error()), *k.error);
    } else {
      ASSERT_TRUE(picture.has_value()) << to_string(picture.error());
      ASSERT_TRUE(picture->has_value());
      EXPECT_EQ((*picture)->width, 40u);
      EXPECT_EQ((*picture)->height, 30u);
      EXPECT_EQ((*(*picture)->pixels)[0], 10);
    }
  }
}

// Another program's text is bounded before it is read, and a transfer in pieces stops at the
// limit; offers within it arrive whole.
TEST(Clipboard, LargeTextIsBoundedWhileRead) {
  Fixture f;
  Clipboard& c = board(f);
  struct Case {
    qsizetype size;
    std::size_t limit;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {5000, 1000, "0.0 MiB offered, at most 0.0 MiB"},
      {6 << 20, 1 << 20, "more than 1.0 MiB offered"},  // xclip sends this much in pieces
      {6 << 20, 10 << 20, std::nullopt},
  };
  for (const auto& k : cases) {
    const QByteArray data(k.size, 'x');
    auto other = xclip_in(data);
    ASSERT_TRUE(spin_until([] {
      return xclip_out(QStringLiteral("TARGETS")).find("UTF8_STRING") != std::string::npos;
    }));
    ASSERT_TRUE(c.watch({.max_offer_bytes = k.limit}).has_value());
    auto text = c.read_text();
    if (k.error) {
      ASSERT_FALSE(text.has_value()) << k.size;
      EXPECT_EQ(kind(text.error()), ClipboardError::Kind::TooLarge);
      EXPECT_EQ(to_string(text.error()), *k.error);
    } else {
      ASSERT_TRUE(text.has_value()) << to_string(text.error());
      ASSERT_TRUE(text->has_value());
      EXPECT_EQ((*text)->size(), static_cast<std::size_t>(k.size));
      EXPECT_EQ(**text, data.toStdString());
    }
  }
}

// Qt hears that another program took the clipboard only when its loop runs; a read before then
// must still treat the new offer as another program's and bound it.
TEST(Clipboard, ACopyMadeAMomentAgoIsReadBounded) {
  Fixture f;
  Clipboard& c = board(f);
  // Qt stamps its copy with the last time it heard from the X server; the earlier tests' copies
  // may be newer until the loop has run.
  ASSERT_TRUE(spin_until([&] { return c.write_text("mine").has_value(); }));
  ASSERT_TRUE(c.watch({.max_offer_bytes = 1 << 20}).has_value());
  // Started and fed without running Qt's loop, so Qt still believes the clipboard is its own.
  QProcess other;
  other.start(kXclip, {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                       QStringLiteral("clipboard")});
  ASSERT_TRUE(other.waitForStarted());
  other.write(QByteArray(6 << 20, 'x'));
  other.closeWriteChannel();
  while (other.bytesToWrite() > 0) ASSERT_TRUE(other.waitForBytesWritten(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // xclip takes the clipboard

  auto text = c.read_text();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ClipboardError::TooLargeInPieces{1 << 20});
  other.terminate();
  other.waitForFinished();
  spin(100);
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
