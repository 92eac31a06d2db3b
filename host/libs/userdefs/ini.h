// The settings file's text: sections "[NAME]" holding "key=value" lines,
// written and read by people as much as by the program.
//
// - Lines end with LF or CR LF; blanks and tabs around a line, a key and a
//   value do not count.
// - An empty line, or one starting with ';' or '#', is a comment.
// - A section name is compared ignoring letter case, with any run of blanks
//   inside it taken as one blank ("[user  demo]" is "[USER DEMO]").
// - A key is compared ignoring letter case; its inner blanks count.
// - The first line of a key in a section holds its value; later ones are
//   never read.
// - Anything else (lines outside a section, lines without '=') is kept as it
//   stands when the file is written again.
#pragma once
#include <functional>
#include <string>

namespace userdefs::ini {

// The value of `key` in `section`; false when the section has no such key.
bool find(const std::string& text, const std::string& section, const std::string& key,
          std::string& value);

// Calls `each(key, value)` for every key line of `section`, in file order.
void for_each(const std::string& text, const std::string& section,
              const std::function<void(const std::string&, const std::string&)>& each);

// `text` with `key` of `section` set to `value`: the key's first line is
// replaced, or a line is added at the end of the section, or the section is
// added at the end of the text. Every other line stays as it was.
std::string put(const std::string& text, const std::string& section, const std::string& key,
                const std::string& value);

// A key that can be written: not empty, without '=', a line end or a leading
// '[', ';' or '#'. A value that can be written: without a line end.
bool writable_key(const std::string& key);
bool writable_value(const std::string& value);

}  // namespace userdefs::ini
