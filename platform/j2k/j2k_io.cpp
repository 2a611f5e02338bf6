#include "j2k_io.h"

#include <cstring>

namespace j2k {

std::string readFailureText(int error)
{
    char text[256];
    // The GNU strerror_r gives a pointer to the text (maybe not in text).
    return std::string("reading the image failed: ") + strerror_r(error, text, sizeof text);
}

CompressedSource::~CompressedSource() = default;
CompressedTarget::~CompressedTarget() = default;

} // namespace j2k
