// The pixelchain objects that `hchost decode` stacks over the decoder. Each
// chain option makes one ChainLink, in the order given: the first sits right
// over the decoder, the last is the one the host decodes through. Another
// object joins with one case in parseChainOption that fills a link (its
// class and how to set it up).
#pragma once

#include "hchost_cartridge.h"
#include "hchost_services.h"
#include "hcv_contentInterfaces.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace hchost {

struct ChainLink {
    std::string option; // the option that asked for it, for messages
    CLSID clsid;
    // Right after the object is linked and initialised (may be empty).
    // below identifies the pixels the object receives: the source's
    // identity and the identities of the links under it.
    std::function<HRESULT(Halcyra::IHCContentImp* object, const std::string& below, std::string& why)> setUp;
    // Once the decode buffer is laid out, before the decode (may be empty).
    std::function<HRESULT(Halcyra::IHCContentImp* object, const Halcyra::HCvDecodeBuffer& buffer,
                          std::string& why)>
        prepare;
    // What the object does to the pixels, one line (settings and the
    // identity of files it reads); empty when it leaves them as they are.
    std::string identity;
    // Why the object's pixels have no georeference although the source's
    // have one (it moves them in a way no georeference of the host can
    // follow); empty when it keeps or turns the georeference with them.
    std::string georeferenceLost;
    // The file the object reads, as the option named it (may be empty).
    std::string reads{};
};

// "--transpose ANGLE" (0, 90, 180, 270), "--select LIST" (0-based source
// bands, e.g. 4,1,0), "--replace FROM=TO" (one comma list of samples per
// side, in the decode buffer's sample type), "--watermark FILE" (a PGM or
// PPM file, 8 or 16 bits), "--cache DIR" (the tile cache; after it
// "--cache-tile W,H", "--cache-ratio R", "--cache-utility U",
// "--cache-cuts N" and "--cache-max-mag M" set it up). A cache keeps its
// tiles in DIR/<key>, key the 16 hexadecimal digits of the 64-bit FNV-1a
// hash of the identity of the pixels it receives (and of its grid, when
// --cache-tile gives one); DIR/<key>/source.txt
// holds that identity, and a folder whose source.txt names another source
// is refused.
bool isChainOption(const std::string& option);
// Appends the option's link; false with the reason for a bad value.
bool parseChainOption(const std::string& option, const std::string& value, std::vector<ChainLink>& links,
                      std::string& why);

// The objects stacked over a decoder and the pixelchain library they come
// from. Objects go before the library.
class Chain {
public:
    ~Chain();

    // Loads pixelchain (library, or the one the registry names for each
    // class) and stacks the links over the decoder: link, logger, Init,
    // set-up. 0, or the exit code with the reason written on err.
    // source identifies the decoder's pixels (sourceIdentity).
    int stack(const std::vector<ChainLink>& links, const std::string& library,
              const ComRef<Halcyra::IHCContentImp>& decoder, const std::string& source, Halcyra::HCvLogger* logger,
              std::ostream& err);
    // Runs each link's prepare for the buffer. 0, or the exit code.
    int prepare(const Halcyra::HCvDecodeBuffer& buffer, std::ostream& err);
    // The object to decode through: the last one stacked, or the decoder.
    const ComRef<Halcyra::IHCContentImp>& top() const { return m_top; }

private:
    std::vector<std::unique_ptr<CartridgeLibrary>> m_libraries;
    std::vector<ChainLink> m_links;
    std::vector<ComRef<Halcyra::IHCContentImp>> m_objects;
    ComRef<Halcyra::IHCContentImp> m_top;
};

// One line naming a file's contents as they are now: its absolute path
// (control characters and backslashes escaped), size and modification time
// to the nanosecond; the path alone when it cannot be examined.
std::string fileIdentity(const std::string& path);
// The same line for the file an opening of path found.
std::string fileIdentity(const std::string& path, const Halcyra::HCFileIdentity& opened);
// The identity of the pixels a decoder gives for file under the band query
// bands (empty: none): the file as it is now, or as the decoder's opening
// found it (opened), which is the file it reads.
std::string sourceIdentity(const std::string& file, const std::string& bands);
std::string sourceIdentity(const std::string& file, const Halcyra::HCFileIdentity& opened, const std::string& bands);
// The folder below root that a cache over pixels of this identity uses:
// root/<16 hexadecimal digits>.
std::string cacheFolder(const std::string& root, const std::string& identity);

// Makes folder (and its parents) and records the identity of its pixels in
// folder/source.txt; false with the reason when the file there names
// another source. A folder or record that cannot be made is no error: the
// cache then only misses its writes. Safe from any thread and process: all
// claims of one identity succeed.
bool claimFolder(const std::string& folder, const std::string& identity, std::string& why);

// A PGM or PPM file (P5 or P6, maxval up to 65535) as a grey or RGB decode
// buffer of 8- or 16-bit samples (16 for a maxval above 255), each sample
// value / maxval of the type's whole range, with its own pixel memory.
// False with the reason for anything else (a sample above maxval too).
// read, when given, gets the identity of the file read.
bool readPnmBuffer(const std::string& path, Halcyra::HCvDecodeBufConfig& buffer, std::string& why,
                   Halcyra::HCFileIdentity* read = nullptr);

} // namespace hchost
