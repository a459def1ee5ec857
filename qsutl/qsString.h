// qsString: the host framework's text string, with the interface of
// std::string. This is the project's own stand-in for the host's class.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

class qsString : public std::string {
 public:
  using std::string::string;

  qsString() = default;
  qsString(const std::string& text) : std::string(text) {}
  qsString(std::string&& text) : std::string(std::move(text)) {}
  // Sub-range copy: len characters of other from pos (npos: to the end).
  qsString(const qsString& other, std::size_t pos, std::size_t len)
      : std::string(other, pos, len) {}
};
