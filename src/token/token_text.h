#pragma once

#include <QString>

#include <optional>

namespace venquil::token {

// The token that text holds, as the token window and the start-up load accept it: white space at
// both ends removed, and a leading "Access Token:" label (the console snippet prints one before
// the token) dropped with the white space after it. nullopt when nothing is left, or when a
// control character or line separator is left inside: it would end the request's header line.
std::optional<QString> accepted_token(const QString& text);

}  // namespace venquil::token
