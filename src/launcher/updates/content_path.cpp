#include "updates/content_path.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "updates/content_path_unicode.hpp"

namespace launcher::updates {
namespace {

constexpr char32_t INVALID = 0xffffffff;

// The code point of strict UTF-8 (no overlong form, surrogate or code point above U+10FFFF) at
// text[i], i moved past it; INVALID otherwise.
char32_t next_code(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if (lead >= 0xc2 && lead < 0xe0) {
    length = 2;
    code = lead & 0x1fu;
    least = 0x80;
  } else if (lead >= 0xe0 && lead < 0xf0) {
    length = 3;
    code = lead & 0x0fu;
    least = 0x800;
  } else if (lead >= 0xf0 && lead < 0xf5) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return INVALID;  // a continuation byte first, 0xc0, 0xc1 or 0xf5 and above
  }
  if (text.size() - i < length) return INVALID;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0u) != 0x80) return INVALID;
    code = (code << 6) | (next & 0x3fu);
  }
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return INVALID;
  i += length;
  return code;
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

void append_utf8(std::string& text, char32_t code) {
  char bytes[4];
  std::size_t length = 0;
  if (code < 0x80) {
    bytes[length++] = static_cast<char>(code);
  } else if (code < 0x800) {
    bytes[length++] = static_cast<char>(0xc0 | (code >> 6));
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    bytes[length++] = static_cast<char>(0xe0 | (code >> 12));
    bytes[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3f));
  } else {
    bytes[length++] = static_cast<char>(0xf0 | (code >> 18));
    bytes[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    bytes[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3f));
  }
  text.append(bytes, length);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What the tables say of the code points below U+0800 (Latin, Greek, Cyrillic, Armenian, Hebrew,
// Arabic and more), read without a search: most names of a game's content are written there.
constexpr char32_t LOW_END = 0x800;
constexpr std::uint8_t DECOMPOSES = 1;
constexpr std::uint8_t FOLDS = 2;
struct LowTable {
  std::array<std::uint8_t, LOW_END> combining{};
  std::array<std::uint8_t, LOW_END> flags{};
};
constexpr LowTable LOW = [] {
  LowTable low;
  for (const auto& run : unicode::COMBINING) {
    for (char32_t code = run.first; code <= run.last && code < LOW_END; ++code) {
      low.combining[code] = run.value;
    }
  }
  for (const auto& row : unicode::DECOMPOSED) {
    if (row.code < LOW_END) low.flags[row.code] |= DECOMPOSES;
  }
  for (const auto& row : unicode::FOLDED) {
    if (row.code < LOW_END) low.flags[row.code] |= FOLDS;
  }
  return low;
}();

// Appends what `code` maps to in `table` (its rows over `pool`), or `code` itself.
template <std::size_t ROWS, std::size_t POOL>
void append_mapped(std::u32string& out, char32_t code, const unicode::Mapping (&table)[ROWS],
                   const char32_t (&pool)[POOL]) {
  const auto* row =
      std::lower_bound(std::begin(table), std::end(table), code,
                       [](const unicode::Mapping& m, char32_t c) { return m.code < c; });
  if (row == std::end(table) || row->code != code) {
    out.push_back(code);
    return;
  }
  out.append(std::begin(pool) + row->start, std::begin(pool) + row->start + row->length);
}

std::uint8_t combining_class(char32_t code) {
  if (code < LOW_END) return LOW.combining[code];
  const auto* run =
      std::lower_bound(std::begin(unicode::COMBINING), std::end(unicode::COMBINING), code,
                       [](const unicode::CombiningRun& r, char32_t c) { return r.last < c; });
  return run != std::end(unicode::COMBINING) && run->first <= code ? run->value : 0;
}

// Canonical ordering: every run of combining marks sorted by class, marks of one class keeping
// their order, so that a mark typed before or after another of a different class is one name.
void reorder(std::u32string& codes) {
  for (std::size_t i = 0; i < codes.size();) {
    if (combining_class(codes[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < codes.size() && combining_class(codes[end]) != 0) ++end;
    // Insertion sort: stable, and a run of marks is a handful of code points.
    for (std::size_t k = i + 1; k < end; ++k) {
      const char32_t mark = codes[k];
      const std::uint8_t value = combining_class(mark);
      std::size_t at = k;
      for (; at > i && combining_class(codes[at - 1]) > value; --at) codes[at] = codes[at - 1];
      codes[at] = mark;
    }
    i = end;
  }
}

// Appends the canonical decomposition of `code`, unordered.
void append_decomposed(std::u32string& out, char32_t code) {
  constexpr char32_t HANGUL_FIRST = 0xac00;
  constexpr char32_t HANGUL_COUNT = 11172;
  if (code < LOW_END && (LOW.flags[code] & DECOMPOSES) == 0) {
    out.push_back(code);
  } else if (code >= HANGUL_FIRST && code < HANGUL_FIRST + HANGUL_COUNT) {
    const char32_t index = code - HANGUL_FIRST;
    out.push_back(0x1100 + index / 588);
    out.push_back(0x1161 + (index % 588) / 28);
    if (index % 28 != 0) out.push_back(0x11a7 + index % 28);
  } else {
    append_mapped(out, code, unicode::DECOMPOSED, unicode::DECOMPOSED_POOL);
  }
}

// Code points that HFS+ leaves out when it compares names (joiners, direction marks, the byte
// order mark): a name with them is the same name without them there.
bool ignorable(char32_t code) {
  return (code >= 0x200c && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x206a && code <= 0x206f) || code == 0xfeff;
}

// Makes the one key of all the names that a case-insensitive, normalization-insensitive Mac
// volume takes for the same name: NFD of the full case folding of the NFD, ignorable code points
// left out. Bytes that are not UTF-8 are their own key (content_path_problem refuses them
// anyway). Keeps its buffers from one path to the next.
class Folder {
 public:
  std::string key(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    if (ascii(path)) {
      std::transform(path.begin(), path.end(), std::back_inserter(key), ascii_lower);
      return key;
    }
    decomposed_.clear();
    for (std::size_t i = 0; i < path.size();) {
      const char32_t code = next_code(path, i);
      if (code == INVALID) return std::string(path);
      append_decomposed(decomposed_, code);
    }
    reorder(decomposed_);
    folded_.clear();
    for (const char32_t code : decomposed_) {
      if (code < LOW_END && (LOW.flags[code] & FOLDS) == 0) {
        folded_.push_back(code);
      } else if (!ignorable(code)) {
        append_mapped(folded_, code, unicode::FOLDED, unicode::FOLDED_POOL);
      }
    }
    reorder(folded_);
    key.reserve(folded_.size() * 2);
    for (const char32_t code : folded_) append_utf8(key, code);
    return key;
  }

 private:
  std::u32string decomposed_;
  std::u32string folded_;
};

}  // namespace

std::optional<std::string> content_path_problem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > CONTENT_PATH_LIMIT) return "a path longer than 1024 bytes";
  if (path.front() == '/') return "an absolute path";
  for (std::size_t i = 0; i < path.size();) {
    const char32_t code = next_code(path, i);
    if (code == INVALID) return "bytes that are not UTF-8";
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return "a control character";
    if (code == '\\') return "a backslash";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "an empty part";
    if (part == "." || part == "..") return "a part that is '.' or '..'";
    if (part.size() > CONTENT_NAME_LIMIT) return "a part longer than 255 bytes";
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> content_paths_problem(std::span<const std::string> paths) {
  Folder folder;
  std::vector<std::string> keys;
  keys.reserve(paths.size());  // never grown: `files` views the keys' bytes
  std::unordered_set<std::string_view> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    keys.push_back(folder.key(path));
    if (!files.insert(keys.back()).second) {
      return "'" + path +
             "' is listed twice, or differs from another path only in letter case or Unicode "
             "normalization";
    }
  }
  // Every folder a path passes through must not be a file of the list as well.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view key = keys[i];
    for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
         slash = key.find('/', slash + 1)) {
      if (files.contains(key.substr(0, slash))) {
        return "'" + paths[i] + "' lies inside a path that is a file";
      }
    }
  }
  return std::nullopt;
}

}  // namespace launcher::updates
