// Charset names to Windows code pages: one table for both backends, so that a name means the same charset on
// Windows and on POSIX (where iconv is asked by the canonical name the table gives).
#include <cctype>
#include <string>

#include "platform/Charset.h"

namespace zs::platform {

namespace {

struct NameEntry {
  const char* name;
  unsigned codePage;
};

// Compared without case. The first name of a code page is the canonical one (see CanonicalCharsetName).
constexpr NameEntry kNames[] = {
    {"iso-8859-1", 28591},   {"iso8859-1", 28591},  {"latin1", 28591},       {"l1", 28591},
    {"iso_8859-1", 28591},   {"iso-8859-2", 28592}, {"iso8859-2", 28592},    {"latin2", 28592},
    {"l2", 28592},           {"iso_8859-2", 28592}, {"iso-8859-3", 28593},   {"iso8859-3", 28593},
    {"latin3", 28593},       {"iso-8859-4", 28594}, {"iso8859-4", 28594},    {"latin4", 28594},
    {"iso-8859-5", 28595},   {"iso8859-5", 28595},  {"cyrillic", 28595},     {"iso-8859-6", 28596},
    {"iso8859-6", 28596},    {"arabic", 28596},     {"iso-8859-7", 28597},   {"iso8859-7", 28597},
    {"greek", 28597},        {"iso-8859-8", 28598}, {"iso8859-8", 28598},    {"hebrew", 28598},
    {"iso-8859-9", 28599},   {"iso8859-9", 28599},  {"latin5", 28599},       {"iso-8859-13", 28603},
    {"iso8859-13", 28603},   {"iso-8859-15", 28605}, {"iso8859-15", 28605},  {"latin-9", 28605},
    {"latin9", 28605},       {"windows-1250", 1250}, {"cp1250", 1250},       {"x-cp1250", 1250},
    {"windows-1251", 1251},  {"cp1251", 1251},      {"x-cp1251", 1251},      {"windows-1252", 1252},
    {"cp1252", 1252},        {"x-cp1252", 1252},    {"windows-1253", 1253},  {"cp1253", 1253},
    {"windows-1254", 1254},  {"cp1254", 1254},      {"windows-1255", 1255},  {"cp1255", 1255},
    {"windows-1256", 1256},  {"cp1256", 1256},      {"windows-1257", 1257},  {"cp1257", 1257},
    {"windows-1258", 1258},  {"cp1258", 1258},      {"windows-874", 874},    {"cp874", 874},
    {"koi8-r", 20866},       {"koi8r", 20866},      {"koi8-u", 21866},       {"koi8u", 21866},
    {"ibm852", 852},         {"cp852", 852},        {"852", 852},            {"ibm850", 850},
    {"cp850", 850},          {"850", 850},          {"ibm437", 437},         {"cp437", 437},
    {"437", 437},            {"ibm866", 866},       {"cp866", 866},          {"866", 866},
    {"ibm855", 855},         {"cp855", 855},        {"us-ascii", 20127},     {"ascii", 20127},
    {"us", 20127},           {"ansi_x3.4-1968", 20127}, {"iso646-us", 20127},
};

bool EqualNoCase(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && b[i] == '\0';
}

}  // namespace

unsigned CharsetCodePage(std::string_view name) {
  for (const NameEntry& e : kNames)
    if (EqualNoCase(name, e.name)) return e.codePage;
  return 0;
}

// The canonical (first) name of a code page in the table, or empty.
std::string CanonicalCharsetName(unsigned codePage) {
  for (const NameEntry& e : kNames)
    if (e.codePage == codePage) return e.name;
  return std::string();
}

}  // namespace zs::platform
