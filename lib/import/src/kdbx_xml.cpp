// The database's XML: parsed in place in its zeroing buffer (so plain texts stay there), walked in
// document order with an explicit stack, every protected value decrypted as it comes, History
// included, since the inner stream runs through all of them in that order.

#include <sodium.h>

#include <algorithm>
#include <pugixml.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "kdbx_format.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::import::kdbx::format {
namespace {

std::unexpected<Failure> damaged(std::string text) {
  return std::unexpected(Failure{Failure::Kind::Damaged, std::move(text)});
}

// An element's place follows from its parent's place as well as its own name, so a Name directly
// under a Group is read while one elsewhere ends up as Other.
enum class Place : std::uint8_t {
  Document,
  File,
  Meta,
  RecycleBin,
  Root,
  Group,
  GroupId,
  GroupName,
  Entry,
  Field,
  FieldName,
  FieldValue,
  Tags,
  Other,  // anything not read, History included; its protected values still use the stream
};

// One open element on the walk's stack. Children copy group, entry and field from their parent's
// frame. The group and entry pointers point into vectors, which stay put while in use: a vector
// gains an element only when its owner is on top of the stack, after the frames of earlier
// siblings have been popped.
struct Frame {
  pugi::xml_node node;
  Place place = Place::Other;
  Group* group = nullptr;
  Entry* entry = nullptr;
  std::size_t field = 0;
  std::size_t group_depth = 0;
};

// An id is base64 of exactly 16 bytes; other text gives nullopt, which callers treat as no id
// rather than as damage. The buffer bound rounds up: 24 characters get 24 / 4 * 3 + 3 = 21 bytes.
// Given an end pointer, sodium stops at a foreign character without failing, hence the comparison
// of end with the text's end.
std::optional<GroupId> read_id(std::string_view text) {
  base::SecretBytes raw(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != 16)
    return std::nullopt;
  GroupId id{};
  std::copy_n(raw.begin(), 16, id.begin());
  return id;
}

bool is_true(std::string_view value) {
  return value == "True" || value == "true";
}

// Splits at ";" and ",", trims each tag and drops the empty ones.
void split_tags(std::string_view text, std::vector<base::SecretString>& out) {
  while (true) {
    std::size_t cut = text.find_first_of(";,");
    std::string_view tag = text::trim(text.substr(0, cut));
    if (!tag.empty()) out.emplace_back(tag);
    // Must come before remove_prefix, since npos + 1 wraps to 0 and the loop would never end. "a;
    // b,,c" gives "a", "b" and "c".
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

// Two fields of one name: the later value wins, at the earlier place.
void merge_repeated_fields(Entry& entry) {
  std::vector<Field>& fields = entry.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = i + 1; j < fields.size();) {
      if (fields[j].name == fields[i].name) {
        fields[i].value = std::move(fields[j].value);
        // The next field slides into j, so j stays where it is.
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
}

Place child_place(Place parent, std::string_view name) {
  switch (parent) {
    case Place::Document:
      return name == "KeePassFile" ? Place::File : Place::Other;
    case Place::File:
      if (name == "Meta") return Place::Meta;
      if (name == "Root") return Place::Root;
      return Place::Other;
    case Place::Meta:
      return name == "RecycleBinUUID" ? Place::RecycleBin : Place::Other;
    case Place::Root:
      return name == "Group" ? Place::Group : Place::Other;
    case Place::Group:
      if (name == "Group") return Place::Group;
      if (name == "Entry") return Place::Entry;
      if (name == "UUID") return Place::GroupId;
      if (name == "Name") return Place::GroupName;
      return Place::Other;
    case Place::Entry:
      if (name == "String") return Place::Field;
      if (name == "Tags") return Place::Tags;
      return Place::Other;
    case Place::Field:
      if (name == "Key") return Place::FieldName;
      if (name == "Value") return Place::FieldValue;
      return Place::Other;
    default:
      // Nothing below Other leaves it, so the Entry elements inside History never become entries
      // of the database.
      return Place::Other;
  }
}

}  // namespace

Result<Database> read_xml(base::SecretBytes xml, InnerStream& stream) {
  if (xml.size() > kMaxXml) return damaged("it is larger than 512 MiB when unpacked");
  // The nodes point into xml, which this function owns and which outlives doc.
  pugi::xml_document doc;
  // No DOCTYPE node and so no entities of the document's own; white space kept where it is a
  // value's whole text.
  auto parsed = doc.load_buffer_inplace(xml.data(), xml.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata_single,
                                        pugi::encoding_utf8);
  if (!parsed) return damaged(std::string("the XML is damaged: ") + parsed.description());

  Database db;
  bool have_file = false;
  bool have_root = false;
  std::vector<Frame> stack;
  stack.push_back(Frame{doc, Place::Document});
  pugi::xml_node at = doc.first_child();
  // `at` is the next node to visit and the top frame is its parent; a null `at` means that the
  // parent's children are done.
  while (!stack.empty()) {
    if (!at) {
      Frame done = stack.back();
      stack.pop_back();
      if (done.place == Place::Entry) merge_repeated_fields(*done.entry);
      if (stack.empty()) break;
      at = done.node.next_sibling();
      continue;
    }
    if (at.type() != pugi::node_element) {
      at = at.next_sibling();
      continue;
    }
    const Frame& parent = stack.back();
    Frame frame{at,           child_place(parent.place, at.name()),
                parent.group, parent.entry,
                parent.field, parent.group_depth};

    // The text this element holds, decrypted when it is protected.
    std::string_view plain = at.text().get();
    // Declared outside the if because plain views it through the switch below.
    base::SecretBytes decrypted;
    // Runs for every element whatever its place: skipping one protected value would shift the key
    // stream for all later ones.
    if (is_true(at.attribute("Protected").value())) {
      base::SecretBytes raw(plain.size() / 4 * 3 + 3);
      std::size_t len = 0;
      const char* end = nullptr;
      if (sodium_base642bin(raw.data(), raw.size(), plain.data(), plain.size(), " \t\r\n", &len,
                            &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
          end != plain.data() + plain.size())
        return damaged("a protected value is damaged");
      // Cut to the decoded length before decrypting, as the stream advances by the size it is
      // given. "aGVsbG8=" has a 9-byte buffer but must use up 5 bytes.
      raw.resize(len);
      stream.apply(raw);
      decrypted = std::move(raw);
      plain = {reinterpret_cast<const char*>(decrypted.data()), decrypted.size()};
    }

    switch (frame.place) {
      case Place::File:
        have_file = true;
        break;
      case Place::RecycleBin: {
        auto id = read_id(plain);
        // An id of all zeros means that there is no recycle bin, so the field stays unset.
        if (id && std::any_of(id->begin(), id->end(), [](std::uint8_t b) { return b != 0; }))
          db.recycle_bin = id;
        break;
      }
      case Place::Group:
        if (parent.place == Place::Root) {
          if (have_root) {
            frame.place = Place::Other;  // only the first group under Root is the database
            break;
          }
          have_root = true;
          frame.group = &db.root;
          frame.group_depth = 0;
        } else {
          // The root group has depth 0, so depth 256 is accepted and 257 refused.
          if (parent.group_depth + 1 > kMaxGroupDepth)
            return damaged("its groups are nested deeper than 256");
          frame.group = &parent.group->groups.emplace_back();
          frame.group_depth = parent.group_depth + 1;
        }
        break;
      case Place::GroupId:
        if (auto id = read_id(plain)) frame.group->id = *id;
        break;
      case Place::GroupName:
        if (!text::is_utf8(plain)) return damaged("a text in the database is not UTF-8");
        frame.group->name = base::SecretString(plain);
        break;
      case Place::Entry:
        frame.entry = &frame.group->entries.emplace_back();
        break;
      case Place::Field:
        // The index the new field is about to get; Key and Value find it through their parent's
        // frame, in either order.
        frame.field = frame.entry->fields.size();
        frame.entry->fields.emplace_back();
        break;
      case Place::FieldName:
      case Place::FieldValue: {
        if (!text::is_utf8(plain)) return damaged("a text in the database is not UTF-8");
        Field& field = frame.entry->fields[frame.field];
        (frame.place == Place::FieldName ? field.name : field.value) = base::SecretString(plain);
        break;
      }
      case Place::Tags:
        if (!text::is_utf8(plain)) return damaged("a text in the database is not UTF-8");
        split_tags(plain, frame.entry->tags);
        break;
      case Place::Other:
        // Counts only direct children of a current entry; those in History have a parent placed as
        // Other.
        if (parent.place == Place::Entry && std::string_view(at.name()) == "Binary")
          ++frame.entry->attachments;
        break;
      default:
        break;
    }
    // May reallocate the stack, so `parent` must not be used after this.
    stack.push_back(frame);
    at = at.first_child();
  }
  if (!have_file) return damaged("the XML is not a KeePass document");
  return db;
}

}  // namespace tovarn::import::kdbx::format
