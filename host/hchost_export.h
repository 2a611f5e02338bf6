// hchost's export command: decodes a scene of an image through the
// cartridge's decoder and writes it as a JPEG 2000 file with GMLJP2
// georeferencing through the cartridge's exporter.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hchost {

// "hchost export SRC OUT [--scene X,Y,W,H] [--mag M] [--memory] [--bands
//  LIST] [--order bip|bsq] [--type u8|s8|u16|s16|f32] [--cartridge LIB]
//  [--stream] [--log N]". The scene is decoded into a buffer of the image's
// layout (with the order and type given), then exported with the decoder as
// its source: to the file, or with --memory into a memory block that is
// then written to a new file beside OUT and renamed over it once whole. OUT
// must be absent or a writable regular file (links followed) in a folder
// where a file can be made; any other is refused before decoding. Exit codes
// as for decode; a failed export names OUT and the reason (with the HRESULT
// when the exporter gave one) and exits 1.
int runExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A one-line reason for an HRESULT the exporter gave.
std::string describeExportResult(int32_t hr);

} // namespace hchost
