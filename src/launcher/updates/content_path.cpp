#include "updates/content_path.hpp"

#include <algorithm>
#include <unordered_set>

#include "updates/content_path_unicode.hpp"

namespace launcher::updates {
namespace {

// The code points of strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF),
// or nothing.
std::optional<std::u32string> decoded(std::string_view text) {
  std::u32string codes;
  codes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xc2 && lead < 0xe0) {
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
      return std::nullopt;  // a continuation byte first, 0xc0, 0xc1 or 0xf5 and above
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0u) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3fu);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    codes.push_back(code);
    i += length;
  }
  return codes;
}

void append_utf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xc0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    text.push_back(static_cast<char>(0xe0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    text.push_back(static_cast<char>(0xf0 | (code >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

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

// Canonical decomposition (NFD).
std::u32string decomposed(const std::u32string& codes) {
  constexpr char32_t HANGUL_FIRST = 0xac00;
  constexpr char32_t HANGUL_COUNT = 11172;
  std::u32string out;
  out.reserve(codes.size());
  for (const char32_t code : codes) {
    if (code >= HANGUL_FIRST && code < HANGUL_FIRST + HANGUL_COUNT) {
      const char32_t index = code - HANGUL_FIRST;
      out.push_back(0x1100 + index / 588);
      out.push_back(0x1161 + (index % 588) / 28);
      if (index % 28 != 0) out.push_back(0x11a7 + index % 28);
    } else {
      append_mapped(out, code, unicode::DECOMPOSED, unicode::DECOMPOSED_POOL);
    }
  }
  reorder(out);
  return out;
}

// Code points that HFS+ leaves out when it compares names (joiners, direction marks, the byte
// order mark): a name with them is the same name without them there.
bool ignorable(char32_t code) {
  return (code >= 0x200c && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x206a && code <= 0x206f) || code == 0xfeff;
}

// One key for all the names that a case-insensitive, normalization-insensitive Mac volume takes
// for the same name: NFD of the full case folding of the NFD, ignorable code points left out.
// Bytes that are not UTF-8 are their own key (content_path_problem refuses them anyway).
std::string folded(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  if (std::all_of(path.begin(), path.end(), [](char c) { return (c & 0x80) == 0; })) {
    for (const char c : path)
      key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
  }
  const auto codes = decoded(path);
  if (!codes) return std::string(path);
  std::u32string folds;
  folds.reserve(codes->size());
  for (const char32_t code : decomposed(*codes)) {
    if (!ignorable(code)) append_mapped(folds, code, unicode::FOLDED, unicode::FOLDED_POOL);
  }
  reorder(folds);
  for (const char32_t code : folds) append_utf8(key, code);
  return key;
}

}  // namespace

std::optional<std::string> content_path_problem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > CONTENT_PATH_LIMIT) return "a path longer than 1024 bytes";
  if (path.front() == '/') return "an absolute path";
  const auto codes = decoded(path);
  if (!codes) return "bytes that are not UTF-8";
  for (const char32_t code : *codes) {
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
  std::unordered_set<std::string> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!files.insert(folded(path)).second) {
      return "'" + path +
             "' is listed twice, or differs from another path only in letter case or Unicode "
             "normalization";
    }
  }
  // Every folder a path passes through must not be a file of the list as well.
  for (const std::string& path : paths) {
    const std::string key = folded(path);
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (files.contains(key.substr(0, slash))) {
        return "'" + path + "' lies inside a path that is a file";
      }
    }
  }
  return std::nullopt;
}

}  // namespace launcher::updates
