// tovarn-notes-render-pdf NOTE.md OUT.pdf: a Markdown file drawn as the notes window's PDF export
// draws it, on Qt's offscreen platform; for the export's acceptance tests. Not installed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tovarn/notes_app/note_pdf.hpp"
#include "tovarn/ui/qt/run.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovarn-notes-render-pdf NOTE.md OUT.pdf\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tovarn-notes-render-pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto app = tovarn::ui::qt::ensure_application({.app_name = "tovarn-notes-render-pdf"});
  if (!app) {
    std::fprintf(stderr, "tovarn-notes-render-pdf: %s\n",
                 tovarn::base::error_chain(app.error()).c_str());
    return 1;
  }
  auto pdf = tovarn::notes_app::export_md::note_pdf(text);
  if (!pdf) {
    std::fprintf(stderr, "tovarn-notes-render-pdf: Could not make the PDF: %s\n",
                 pdf.error().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
  return out.good() ? 0 : 1;
}
