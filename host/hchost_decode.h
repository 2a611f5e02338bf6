// hchost's image commands: `info` prints what a decoder reports about an
// image, `decode` decodes a scene into a decode buffer and writes it as PNM
// or raw samples. Both create the JPEG 2000 decoder through its cartridge's
// class factory: the cartridge named by --cartridge, else the one the
// registry names for the decoder's class id.
#pragma once

#include "hchost_chain.h"
#include "hcv_decodeBuffer.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace Halcyra {
class IHCContentImp;
}

namespace hchost {

class CartridgeLibrary;

struct DecodeOptions {
    std::string file;
    std::string out;
    std::string cartridge; // empty: by class id through the registry
    bool hasScene = false;
    double scene[4] = {0, 0, 0, 0}; // x, y, width, height at the magnification
    double mag = 1.0;
    std::string bands;               // band query list, e.g. "3,2,1"
    uint32_t order = Halcyra::HCV_ORDER_BIP;
    bool hasType = false;
    uint32_t sampleType = Halcyra::HCV_TYPE_UINT8;
    int32_t quality = Halcyra::HCV_BEST_QUALITY;
    bool stream = false;   // hand the decoder a stream instead of a file
    uint32_t logLevel = 0; // cartridge log lines to standard error up to this level
    std::vector<uint8_t> map;     // position of each band in a pixel (empty: natural)
    bool hasGeo = false;
    double geo[4] = {0, 0, 0, 0}; // geographic rectangle: x, y, width, height
    bool hasSize = false;
    double size[2] = {0, 0};      // the buffer of a geographic decode
    std::string srs;              // the rectangle's reference; empty: the image's own
    std::vector<ChainLink> chain; // pixelchain objects over the decoder, lowest first
    std::string pixelchain;       // their library; empty: by class id through the registry
    bool help = false;            // --help or -h: the rest is not read
};

// Parses the arguments after the command word ("info" takes FILE and the
// loading options, "decode" all). False with the reason in why.
bool parseImageOptions(const std::vector<std::string>& args, bool decoding, DecodeOptions& options, std::string& why);

// The world file the JPEG 2000 reader reads beside an image file: the
// image's path with an extension of the first and last characters of its
// own and "w" ("W" when it has capitals and no small letters), "xxx" when
// it is shorter than two characters.
std::string worldFileBeside(const std::string& image);

// Why the options' output may not be written: "the output OUT is the same
// file as the ROLE PATH" when it is a file the run reads or loads (the
// image, the world file the JPEG 2000 reader reads beside it unless
// --stream, a file a chain object reads, the cartridges named or the ones
// the registry names for the decoder and the chain's classes, the registry
// file, the program and every library loaded at the time of the call),
// compared by device and inode with links followed, so another spelling, a
// symbolic or a hard link is caught. Empty when it is none of them, does not
// exist, or is no regular file (a device or a FIFO is written as it is).
// Asked again once the cartridges are loaded, it covers the libraries they
// brought in.
std::string outputReadByTheRun(const DecodeOptions& options);

// The exit code when parsed options end a command before any work: --help
// prints the usage on out (0), an output that is a file the run reads is
// refused on err (2). Nothing otherwise.
std::optional<int> endsBeforeWork(const DecodeOptions& options, std::ostream& out, std::ostream& err);

// "hchost info FILE [--cartridge LIB] [--bands LIST] [--stream] [--log N]".
int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// "hchost decode FILE --out OUT [--scene X,Y,W,H] [--mag M] [--bands LIST]
//  [--order bip|bsq] [--type u8|s8|u16|s16|f32] [--quality Q]
//  [--cartridge LIB] [--stream] [--log N] [--transpose ANGLE] [--select LIST]
//  [--replace FROM=TO] [--watermark PNM] [--cache DIR [--cache-...]]
//  [--pixelchain LIB] [--map LIST] [--geo X,Y,W,H --size W,H [--srs TEXT]]":
//  the chain options stack pixelchain objects in the order given
//  (hchost_chain.h); --geo decodes a geographic rectangle into a buffer of
//  --size through the top object (a cache).
int runDecode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Opens FILE as `decode` does (chain options included), decodes the
// options' scene into a buffer and hands the cartridge, the object decoded
// through (the decoder, or the top of the chain) and the buffer to use; gives use's
// exit code, or the exit code of a failure before it (reason on err). For
// uses that carry the georeference on (export): a chain with an object that
// loses it (ChainLink::georeferenceLost) is refused first, exit code 2.
using DecodedSceneUse =
    std::function<int(const CartridgeLibrary&, Halcyra::IHCContentImp*, Halcyra::HCvDecodeBuffer&)>;
int withDecodedScene(const DecodeOptions& options, std::ostream& err, const DecodedSceneUse& use);

// Writes the decoded buffer: PGM (1 band) or PPM (3 bands) for unsigned
// 8- or 16-bit samples interleaved by pixel, with maxval 2^precision - 1 and
// samples above 8 bits as two big-endian bytes; otherwise the buffer's
// memory as it is (raw samples in host byte order). False with the reason
// when the file cannot be written, or when a PNM sample lies above the
// maxval (nothing is written then).
bool writeDecoded(const std::string& path, const Halcyra::HCvDecodeBuffer& buffer, uint32_t precision,
                  std::string& why);

// The size a buffer of the scene holds, as reported: "WxH", its
// floor(size + 0.5) columns and rows, with " (the scene WxH rounded)" where
// the scene's size is fractional.
std::string sizeWritten(const Halcyra::HCvScene& scene);

// A one-line reason for an HRESULT a cartridge gave.
std::string describeResult(int32_t hr);

// The module path the registry gives for a class, or empty.
std::string registeredServer(const CLSID& clsid);

} // namespace hchost
