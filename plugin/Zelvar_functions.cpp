/*
 * Turns a numeric result code and its arguments into the message text kept in a result record. A
 * lookup chooses its table by the code's range and falls back to a generic text when no entry
 * fits. FormatMessageText then fills the placeholders, FormatResult stores code and text together,
 * and SetResultInfo wraps that step so that no exception leaves it. The tables are constant and no
 * other state is shared, so the calls need no order among themselves.
 */
#include "plugin/Zelvar_functions.h"

#include <array>
#include <string>

#include "plugin/ZSigner_types.h"

namespace zs {

namespace {

constexpr int32_t kCommonFirst = 10000;
constexpr std::array<const char16_t*, 2> kCommonTable = {
    u"Žádná chyba",
    u"Zelvar General - Neznámá chyba - |%s|.",
};

constexpr int32_t kSigningFirst = 11000;
// The position is the code minus kSigningFirst: 11008 reads entry 8, the text with two
// placeholders. An entry inserted in the middle would shift the text of each later code.
constexpr std::array<const char16_t*, 11> kSigningTable = {
    u"Žádná chyba",
    u"Soubor zadaný k podpisu neexistuje - |%s|.",
    u"Soubor zadaný k podpisu nelze načíst - |%s|.",
    u"Soubor podpisu neexistuje - |%s|.",
    u"Chyba při načítání souboru s podpisem - |%s|",
    u"Systémový certifikát neexistuje - |%s|.",
    u"Neexistuje výsledná složka - |%s|.",
    u"Výsledný soubor nelze uložit - |%s|.",
    u"Nebylo možné podepsat soubor - |%s| - |%s|",
    u"Nebylo možné uložit výsledný soubor.|%s|",
    u"Nebylo možné převést parametry pro podpis.|%s|",
};

constexpr int32_t kAccountFirst = 11100;
constexpr std::array<const char16_t*, 7> kAccountTable = {
    u"Žádná chyba",
    u"Služba není dostupná.",
    u"Adresa služby není platná - |%s|.",
    u"Neplatné přístupové údaje.",
    u"Přihlašovací účet je blokován a vypršela platnost pro odběr časových razítek.",
    u"Přihlašovací účet je blokován.",
    u"Vypršela platnost pro odběr časových razítek",
};

constexpr char16_t kFallback[] = u"Invalid Exception code - |%d|";

template <size_t N>
const char16_t* Entry(const std::array<const char16_t*, N>& table, int32_t first, int32_t code) {
  // The lower bound is tested first, so the subtraction cannot overflow on a large negative code.
  // With 11 signing entries, 11010 gives index 10, the last one, and 11011 gives nullptr.
  if (code < first || code - first >= static_cast<int32_t>(N)) return nullptr;
  return table[static_cast<size_t>(code - first)];
}

UString Fallback(int32_t code) { return FormatMessageText(kFallback, {int64_t{code}}); }

}  // namespace

UString CommonMessage(int32_t code) {
  if (code == 0) code = kCommonFirst;
  if (const char16_t* text = Entry(kCommonTable, kCommonFirst, code)) return text;
  return Fallback(code);
}

UString SigningMessage(int32_t code) {
  if (code < kSigningFirst) return CommonMessage(code);
  if (const char16_t* text = Entry(kSigningTable, kSigningFirst, code)) return text;
  return Fallback(code);
}

UString AccountMessage(int32_t code) {
  // Lower codes bypass the signing table, so 11005 gives the fallback text here and not the
  // signing text.
  if (code < kAccountFirst) return CommonMessage(code);
  if (const char16_t* text = Entry(kAccountTable, kAccountFirst, code)) return text;
  return Fallback(code);
}

UString FormatMessageText(UStringView pattern, const MessageArgs& args) {
  UString out;
  out.reserve(pattern.size() + 64);
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // A percent sign at the very end has no letter after it and is copied as it stands.
    if (c != u'%' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char16_t kind = pattern[++i];
    if (kind == u'%') {
      out.push_back(u'%');
      continue;
    }
    if (kind != u's' && kind != u'd') {
      out.push_back(c);
      out.push_back(kind);
      continue;
    }
    if (next >= args.size()) continue;
    const MessageArg& arg = args[next++];
    // The type held by the argument decides how it is written, not the letter in the pattern.
    // Inserted text is not scanned again, so a percent sign in a file name stays as it is.
    if (const auto* text = std::get_if<UString>(&arg)) {
      out += *text;
    } else {
      out += FromAscii(std::to_string(std::get<int64_t>(arg)));
    }
  }
  return out;
}

void FormatResult(int32_t code, const MessageArgs& args, TResultInfo& target, MessageTable table) {
  UString text;
  if (code != ZS_RESULT_OK)
    text = FormatMessageText(table == MessageTable::Account ? AccountMessage(code) : SigningMessage(code), args);
  target.ResultID = code;
  WriteText(target.ResultString, text);
}

void SetResultInfo(TResultInfo& target, int32_t code, const MessageArgs& args, MessageTable table) noexcept {
  TResultInfo fresh{};
  try {
    FormatResult(code, args, fresh, table);
  } catch (...) {
    // Reporting must never fail the stage that reports: keep the code, drop the text.
    fresh.ResultID = code;
    fresh.ResultString[0] = '\0';
  }
  target = fresh;
}

}  // namespace zs
