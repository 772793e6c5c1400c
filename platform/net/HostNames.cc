/*
 * Builds and parses mangled host names. '%' and '*' inside names are escaped, so the '*'
 * separators split the text without ambiguity. Parsing splits at every '*', requires exactly four
 * fields, unescapes both names and reads both numbers as decimal ints. It writes its outputs only
 * when all four fields succeed.
 */
#include "platform/net/HostNames.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

void AppendEscaped(const std::string& name, std::string& out) {
  for (const char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '*') {
      out += "%2A";
    } else {
      out += c;
    }
  }
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Only the two escapes that AppendEscaped writes are accepted. Any other '%' sequence,
    // including one cut short at the end of the text, rejects the whole text.
    if (text.compare(i, 3, "%25") == 0) {
      out += '%';
    } else if (text.compare(i, 3, "%2A") == 0) {
      out += '*';
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // Rejects overflow (errno), trailing text such as "12x" and values outside int. strtol also
  // skips leading spaces and takes a sign, so " -3" parses as -3.
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

std::string MangleHostName(const std::string& hostName, const std::string& clientName, int a,
                           int b) {
  std::string out;
  out.reserve(hostName.size() + clientName.size() + 24);
  AppendEscaped(hostName, out);
  out += '*';
  AppendEscaped(clientName, out);
  out += '*';
  out += std::to_string(a);
  out += '*';
  out += std::to_string(b);
  return out;
}

bool DemangleHostName(const std::string& mangled, std::string& hostName, std::string& clientName,
                      int& a, int& b) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t star = mangled.find('*', start);
    // With npos as its length, substr takes the rest, so the last part runs to the end. "h*c*1*2"
    // gives h, c, 1 and 2; "h*c*1" gives three parts and fails.
    parts.push_back(mangled.substr(start, star == std::string::npos ? star : star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
  if (parts.size() != 4) return false;
  std::string host;
  std::string client;
  int first = 0;
  int second = 0;
  if (!Unescape(parts[0], host) || !Unescape(parts[1], client) || !ParseInt(parts[2], first) ||
      !ParseInt(parts[3], second)) {
    return false;
  }
  hostName = std::move(host);
  clientName = std::move(client);
  a = first;
  b = second;
  return true;
}
