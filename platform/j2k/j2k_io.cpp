#include "j2k_io.h"

namespace j2k {

CompressedSource::~CompressedSource() = default;
CompressedTarget::~CompressedTarget() = default;

} // namespace j2k
