// Exports whose dialogs close, and print jobs, in the notes window over a real notes.db with the
// desktop's fakes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tovarn/notes_app/output_jobs.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

namespace d = ui::desktop;

// A file that cannot be opened reads as an empty string, so a missing export shows up as a
// mismatch in the comparison. Binary mode keeps the bytes as they were written.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An unlocked window plus helpers that write through `other`, a store apart from the window's own.
// What they store reaches the window's lists after reload(), so tests store first, reload, and
// then act.
struct Output : Window {
  Output() { unlock(); }

  ItemId store(const NoteItem& item) {
    // The id is made first because sealing and inserting must be given the same one.
    const ItemId id = new_id();
    must(other->insert(kPrivateNamespace, id,
                       must(note::seal_item(item, notes::seal_keys::Private{key}, id), "seal")),
         "insert");
    return id;
  }
  ItemId store_note(std::string_view text, std::optional<ItemId> folder = {},
                    std::initializer_list<std::string_view> tags = {}) {
    Note n = note_of(text, 1, 1, tags);
    n.folder = folder;
    return store(n);
  }
  // Returns the id, which a later note or folder takes as its folder or parent, so outer folders
  // are stored first.
  ItemId store_folder(std::string_view name, std::optional<ItemId> parent = {}) {
    Folder f = folder_of(name);
    f.parent = parent;
    return store(f);
  }
  // Moves the loop's clock on by 3 seconds, in which the window picks up what `other` wrote or
  // deleted.
  void reload() { loop->advance(3s); }

  // Queues the request; its dialog opens in the next update, and is answered with `paths`.
  void answer(OutputRequest request, std::vector<std::string> paths) {
    app->output_queue.push_back(std::move(request));
    // Pushing onto the queue does not wake the loop by itself. The first settle() opens the
    // dialog, the second carries out the answer.
    loop->waker().wake();
    loop->settle();
    auto& dialogs = desktop.file_dialogs();
    // Ends this helper only; the test that called it goes on to its own checks.
    ASSERT_FALSE(dialogs.pending().empty());
    const auto dialog = dialogs.pending().back();
    if (paths.empty()) {
      dialogs.cancel(dialog);
    } else {
      dialogs.choose(dialog, std::move(paths));
    }
    loop->settle();
  }
  // Gives an empty string when there has been no notice. An old notice is still returned if
  // nothing newer came, so a test for silence has to look at the count or the whole list.
  std::string last_notice() const {
    const auto all = notices();
    return all.empty() ? "" : all.back();
  }
};

TEST(OutputJobs, ANoteAsMarkdownOrPdfIntoTheChosenFile) {
  Output win;
  const ItemId id = win.store_note("# Plan: Q3\nbody", {}, {"2024", "work"});
  win.reload();
  const fs::path md = win.temp / "plan.md";
  // The second path must have no effect, as dialog_closed takes the first.
  win.answer(OutputRequest::ExportMarkdown{id}, {md.string(), "/second/ignored.md"});
  // The tag 2024 is quoted because YAML would otherwise read it as a number; "work" needs no
  // quotes.
  EXPECT_EQ(read(md), "---\ntags:\n  - \"2024\"\n  - work\n---\n\n# Plan: Q3\nbody");
  EXPECT_EQ(win.last_notice(), "Exported to " + md.string());
  EXPECT_EQ(win.app->notices.items().back().kind, ui::NoticeKind::Plain);
  EXPECT_TRUE(win.app->output_jobs.empty());

  // A longer file there is replaced whole.
  const fs::path pdf = win.temp / "plan.pdf";
  // The unnamed stream closes at the end of this statement, so the old content is on disk before
  // the export starts.
  std::ofstream(pdf) << "an old file, longer than the new one, whose tail must not stay behind";
  win.answer(OutputRequest::ExportPdf{id}, {pdf.string()});
  // The window's PDF maker here puts "%PDF-" before the note's text, which lets the test see what
  // text it was given.
  EXPECT_EQ(read(pdf), "%PDF-# Plan: Q3\nbody");
  EXPECT_EQ(win.last_notice(), "Exported to " + pdf.string());
}

TEST(OutputJobs, TheOpenNoteGoesOutWithItsUnsavedTextTagsAndFolder) {
  Output win;
  const ItemId work = win.store_folder("Work");
  const ItemId id = win.store_note("stored", {}, {"old"});
  win.reload();
  // The editor's state is set by hand and never stored, so the database still has "stored", the
  // tag "old" and no folder. Anything new in the results must therefore come from `open`.
  win.app->open.state = OpenNote::State::Stored;
  win.app->open.id = id;
  win.app->open.text = base::SecretString("# Edited\nnot saved yet");
  win.app->open.tags.clear();
  win.app->open.tags.emplace_back("new");
  win.app->open.folder = work;
  const auto notes = export_notes(*win.app);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text.view(), "# Edited\nnot saved yet");
  // The folder survives because Work was stored and loaded; export_notes would have cleared an id
  // that is not listed.
  EXPECT_EQ(notes[0].folder, work);
  const fs::path md = win.temp / "open.md";
  win.answer(OutputRequest::ExportMarkdown{id}, {md.string()});
  EXPECT_EQ(read(md), "---\ntags:\n  - new\n---\n\n# Edited\nnot saved yet");
}

TEST(OutputJobs, CancelledGoneUnwritableAndUndrawable) {
  Output win;
  const ItemId id = win.store_note("Plan");
  const ItemId undrawable = win.store_note("no pdf");
  win.reload();

  // No paths stands for a cancelled dialog: the job is dropped without a notice.
  win.answer(OutputRequest::ExportMarkdown{id}, {});
  EXPECT_TRUE(win.notices().empty());
  EXPECT_TRUE(win.app->output_jobs.empty());
  // No job has dialog 999, so the call must say that nothing was done.
  EXPECT_FALSE(dialog_closed(*win.app, win.loop->context(), 999, {}));

  const fs::path file = win.temp / "file";
  std::ofstream(file) << "x";
  // A path below a plain file cannot be created, which gives a write error that does not depend on
  // the user's permissions.
  const fs::path under = file / "plan.md";
  win.answer(OutputRequest::ExportMarkdown{id}, {under.string()});
  EXPECT_EQ(win.last_notice(), "Could not write " + under.string() + ": Not a directory");
  EXPECT_EQ(win.app->notices.items().back().kind, ui::NoticeKind::Error);

  // The PDF maker refuses the text "no pdf". The missing file afterwards shows that nothing is
  // written once drawing has failed.
  win.answer(OutputRequest::ExportPdf{undrawable}, {(win.temp / "x.pdf").string()});
  EXPECT_EQ(win.last_notice(), "Could not make the PDF: laying out the page failed");
  EXPECT_FALSE(fs::exists(win.temp / "x.pdf"));

  // Deleted while its dialog is open.
  win.app->output_queue.push_back(OutputRequest::ExportPdf{id});
  // Done step by step instead of through answer(), because the deletion has to fall between the
  // dialog's opening and its answer.
  win.loop->waker().wake();
  win.loop->settle();
  must(win.other->delete_item(kPrivateNamespace, id), "delete");
  // Brings the deletion into the window, so the lookup made when the path arrives no longer finds
  // the note.
  win.reload();
  win.desktop.file_dialogs().choose(win.desktop.file_dialogs().pending().back(),
                                    {(win.temp / "gone.pdf").string()});
  win.loop->settle();
  EXPECT_EQ(win.last_notice(), "The note is gone.");
}

TEST(OutputJobs, AllNotesOrOneFolderAsANewFolder) {
  Output win;
  const ItemId work = win.store_folder("Work");
  const ItemId ideas = win.store_folder("Ideas", work);
  win.store_note("Plan", work);
  win.store_note("Idea", ideas);
  win.store_note("Unfiled");
  win.reload();
  fs::create_directory(win.temp / "out");
  // The name is already taken, so the export has to make "tovarn notes (2)" beside it and not mix
  // with what is there.
  fs::create_directory(win.temp / "out/tovarn notes");

  // No root means all notes: two in nested folders and one unfiled, which lands at the top.
  win.answer(OutputRequest::ExportTree{"tovarn notes", std::nullopt},
             {(win.temp / "out").string()});
  const fs::path all = win.temp / "out/tovarn notes (2)";
  EXPECT_EQ(win.last_notice(), "Exported 3 notes to " + all.string());
  EXPECT_EQ(read(all / "Work/Plan.md"), "Plan");
  EXPECT_EQ(read(all / "Work/Ideas/Idea.md"), "Idea");
  EXPECT_EQ(read(all / "Unfiled.md"), "Unfiled");

  // With Ideas as the root, its parent Work is neither exported nor recreated, and the count is 1.
  win.answer(OutputRequest::ExportTree{"Ideas", ideas}, {(win.temp / "out").string()});
  EXPECT_EQ(win.last_notice(), "Exported 1 note to " + (win.temp / "out/Ideas").string());

  // A folder gone meanwhile: an empty name, an empty folder.
  win.answer(OutputRequest::ExportTree{"", new_id()}, {(win.temp / "out").string()});
  // An empty name becomes "Untitled", and an unknown root is a successful export of nothing, not
  // an error.
  EXPECT_EQ(win.last_notice(), "Exported 0 notes to " + (win.temp / "out/Untitled").string());
  EXPECT_TRUE(fs::is_empty(win.temp / "out/Untitled"));

  const fs::path file = win.temp / "file";
  std::ofstream(file) << "x";
  // The target's parent is a plain file, so making the directory fails before any note is written.
  win.answer(OutputRequest::ExportTree{"tovarn notes", std::nullopt}, {(file / "sub").string()});
  EXPECT_EQ(win.last_notice(),
            "Could not export: creating " + (file / "sub").string() + ": Not a directory");
}

TEST(OutputJobs, PrintingHandsThePdfOverAndReportsEachOutcome) {
  Output win;
  const ItemId id = win.store_note("# Plan\nbody");
  const ItemId empty = win.store_note("  \n");
  win.reload();
  auto& printer = win.desktop.printer();

  // All three requests go into one queue, which also shows that a note that is gone does not hold
  // up the others.
  win.app->output_queue = {OutputRequest::Print{id}, OutputRequest::Print{empty},
                           OutputRequest::Print{new_id()}};  // the last is gone: nothing
  win.loop->waker().wake();
  win.loop->settle();
  // Must stop here on a wrong count, since the lines below index the first two jobs.
  ASSERT_EQ(printer.jobs().size(), 2u);
  EXPECT_EQ(printer.jobs()[0].title, "Plan");
  EXPECT_EQ(std::string(printer.jobs()[0].pdf.begin(), printer.jobs()[0].pdf.end()),
            "%PDF-# Plan\nbody");
  EXPECT_EQ(printer.jobs()[1].title, "Empty note");
  // Handing a job over is silent; a notice comes when the job ends.
  EXPECT_TRUE(win.notices().empty());
  EXPECT_TRUE(win.desktop.file_dialogs().calls().empty());

  // Each case ends the first job again in another way, which the fake printer allows, so one print
  // serves the whole table.
  const struct {
    std::function<void(std::uint64_t)> end;
    std::string notice;  // empty: none
  } cases[] = {
      {[&](std::uint64_t j) { printer.finish(j, d::PrintOutcome::Printed); },
       "Sent to the printer."},
      {[&](std::uint64_t j) { printer.finish(j, d::PrintOutcome::Cancelled); }, ""},
      {[&](std::uint64_t j) { printer.finish(j, d::PrintOutcome::ShownInViewer); },
       "The PDF opened in your PDF viewer: print it from there."},
      {[&](std::uint64_t j) { printer.fail(j, d::DesktopError::PrintRefused{"no printer"}); },
       "Could not print: the desktop does not allow printing: no printer. Export as PDF works "
       "without a printer."},
      {[&](std::uint64_t j) {
         printer.fail(j, d::DesktopError::NoPdfViewer{"no OpenURI portal and no xdg-open"});
       },
       "Could not print: no PDF viewer opened it: no OpenURI portal and no xdg-open. Export as PDF "
       "works without a printer."},
  };
  for (const auto& c : cases) {
    // Cancelling must add nothing. The last notice would still be the earlier case's, so the count
    // is compared instead.
    const std::size_t before = win.notices().size();
    c.end(printer.jobs()[0].id);
    win.loop->settle();
    if (c.notice.empty()) {
      EXPECT_EQ(win.notices().size(), before);
    } else {
      EXPECT_EQ(win.last_notice(), c.notice);
    }
  }

  // Two quick prints, two outcomes.
  const std::size_t before = win.notices().size();
  printer.finish(printer.jobs()[0].id, d::PrintOutcome::Printed);
  printer.finish(printer.jobs()[1].id, d::PrintOutcome::ShownInViewer);
  win.loop->settle();
  // Both ends share one notice slot, so one notice is enough, but the last one shown must be the
  // second job's.
  EXPECT_GE(win.notices().size(), before + 1);
  EXPECT_EQ(win.last_notice(), "The PDF opened in your PDF viewer: print it from there.");
}

TEST(OutputJobs, APrintThatCannotStartSaysWhyAtOnce) {
  Output win;
  const ItemId id = win.store_note("Plan");
  const ItemId undrawable = win.store_note("no pdf");
  win.reload();
  // Makes the next print request fail, which is the first note's. The second never gets as far as
  // the printer, as its PDF cannot be made.
  win.desktop.printer().print_fails.next(
      d::DesktopError::PrintNotWritten{"No space left on device"});
  win.app->output_queue = {OutputRequest::Print{id}, OutputRequest::Print{undrawable}};
  win.loop->waker().wake();
  win.loop->settle();
  // Compares the whole list, so the order of the queue and the absence of further notices are
  // checked too.
  EXPECT_EQ(win.notices(), (std::vector<std::string>{
                               "Could not write the PDF for printing: No space left on device",
                               "Could not make the PDF: laying out the page failed"}));
  EXPECT_TRUE(win.desktop.printer().jobs().empty());
}

}  // namespace
}  // namespace tovarn::notes_app::testing
