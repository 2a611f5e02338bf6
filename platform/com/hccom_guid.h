// Text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include "hccom_types.h"

#include <string>

namespace hccom {

// Upper-case hexadecimal in braces (38 characters).
std::string guidToString(const GUID& id);

// Parses the braced form, or the same without braces; hexadecimal digits of
// either case. False (and *out untouched) for anything else.
bool guidFromString(const char* text, GUID* out);

// The value of a hexadecimal digit of either case, or -1.
int hexDigit(char c);

} // namespace hccom
