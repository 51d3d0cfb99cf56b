// File dialogs through Qt's own dialog, shown without blocking the loop.

#include <QFileDialog>

#include "internal.hpp"

namespace tovarn::ui::desktop::detail {

namespace {
QString name_filters(const std::vector<FileFilter>& filters) {
  QStringList out;
  for (const auto& f : filters) {
    QStringList patterns;
    for (const auto& e : f.extensions) patterns << QStringLiteral("*.") + qs(e);
    out << QStringLiteral("%1 (%2)").arg(qs(f.name), patterns.join(QLatin1Char(' ')));
  }
  return out.join(QStringLiteral(";;"));
}
}  // namespace

class FileDialogs : public QObject {
 public:
  explicit FileDialogs(Sink sink) : sink_(std::move(sink)) {}

  // Returns the id while the dialog is still open. The answer comes later through sink_ under the
  // same id, as FilesChosen or as FileDialogCancelled.
  std::uint64_t show(const QString& title, QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
                     const QString& filters, const QString& suggested) {
    const std::uint64_t id = next_++;
    auto* d = new QFileDialog(nullptr, title);
    // The dialog has no parent that would free it, so it deletes itself on closing.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setAcceptMode(accept);
    d->setFileMode(mode);
    if (mode == QFileDialog::Directory) d->setOption(QFileDialog::ShowDirsOnly);
    if (!filters.isEmpty()) d->setNameFilter(filters);
    if (!suggested.isEmpty()) d->selectFile(suggested);
    // Both handlers share this flag. An accepted dialog also emits finished, and without the flag
    // that would report a cancel after the files.
    auto answered = std::make_shared<bool>(false);
    // With this as the context object, Qt drops the connection when FileDialogs is destroyed, so a
    // dialog that is still open can't reach a dead sink_.
    connect(d, &QFileDialog::filesSelected, this, [this, id, answered](const QStringList& files) {
      *answered = true;
      std::vector<std::string> paths;
      for (const auto& f : files) paths.push_back(ss(f));
      sink_(FilesChosen{id, std::move(paths)});
    });
    connect(d, &QDialog::finished, this, [this, id, answered](int) {
      if (!*answered) sink_(FileDialogCancelled{id});
    });
    d->open();
    return id;
  }

 private:
  Sink sink_;
  // Counts up from 1, so the first dialog gets id 1 and 0 is left free.
  std::uint64_t next_ = 1;
};

Own<FileDialogs> make_file_dialogs(QDBusConnection, const Sink& sink) { return Own<FileDialogs>(new FileDialogs(sink)); }
std::uint64_t open_file(FileDialogs& f, const OpenFileOptions& o) {
  return f.show(qs(o.title), QFileDialog::AcceptOpen, o.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile,
                name_filters(o.filters), {});
}
std::uint64_t save_file(FileDialogs& f, const SaveFileOptions& o) {
  return f.show(qs(o.title), QFileDialog::AcceptSave, QFileDialog::AnyFile, name_filters(o.filters), qs(o.suggested_name));
}
std::uint64_t choose_folder(FileDialogs& f, const std::string& title) {
  return f.show(qs(title), QFileDialog::AcceptOpen, QFileDialog::Directory, {}, {});
}
void destroy(FileDialogs* f) { delete f; }

}  // namespace tovarn::ui::desktop::detail
