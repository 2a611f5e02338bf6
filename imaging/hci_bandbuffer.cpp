#include "hci_bandbuffer.h"

namespace Halcyra {
} // namespace Halcyra
