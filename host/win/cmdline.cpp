// The Windows splitting of a command line into words.
#include "internal.h"

namespace win {

std::vector<std::string> split_command_line(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0, n = s.size();
  auto blank = [&](size_t k) { return s[k] == ' ' || s[k] == '\t'; };

  // The program: quotes group, backslashes are plain characters.
  std::string program;
  // A quoted blank does not end the program name. The name is pushed even when empty, so the
  // result has at least one word.
  for (bool quoted = false; i < n; ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (!quoted && blank(i)) break;
    else program += s[i];
  }
  out.push_back(program);

  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (s[i] == '\\') {
        size_t run = 0;
        while (i < n && s[i] == '\\') ++run, ++i;
        // Backslashes are special only before a quote: each pair gives one, and an odd one left
        // over makes the quote literal. Three and a quote give one backslash and a quote
        // character.
        if (i < n && s[i] == '"') {
          word.append(run / 2, '\\');
          if (run % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(run, '\\');
        }
      } else if (s[i] == '"') {
        // A doubled quote inside quotes gives one quote character and leaves the quoting on.
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += s[i++];
      }
    }
    // Reached for an empty pair of quotes too, which gives an empty word.
    out.push_back(word);
  }
  return out;
}

}  // namespace win
