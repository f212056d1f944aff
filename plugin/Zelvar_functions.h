// Result codes, their Czech message texts, the lookups and the result formatter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "common/UString.h"
#include "zelvarsigner.h"

namespace zs {

// One value for a placeholder: %s takes a text, %d a decimal integer.
using MessageArg = std::variant<UString, int64_t>;
using MessageArgs = std::vector<MessageArg>;

// Code to message text. The common lookup knows 10000 and 10001 (0 counts as 10000); the signing lookup adds
// 11000..11010 and the account lookup 11100..11106. Any other code gives "Invalid Exception code - |code|".
UString CommonMessage(int32_t code);
UString SigningMessage(int32_t code);
UString AccountMessage(int32_t code);

// Fills the placeholders of `pattern` from `args` in order. A placeholder without an argument stays empty.
UString FormatMessageText(UStringView pattern, const MessageArgs& args);

enum class MessageTable { Signing, Account };

// The result formatter: code 10000 gives the empty text without a lookup; any other code the lookup's text with
// its placeholders filled. Writes ResultID and ResultString (ANSI, at most 1024 characters, zero-terminated).
void FormatResult(int32_t code, const MessageArgs& args, TResultInfo& target,
                  MessageTable table = MessageTable::Signing);

// Set-result: formats into a fresh record and only then replaces `target` whole. Never raises; should even the
// formatting fail, `target` still gets the code with an empty, terminated text.
void SetResultInfo(TResultInfo& target, int32_t code, const MessageArgs& args = {},
                   MessageTable table = MessageTable::Signing) noexcept;

}  // namespace zs
