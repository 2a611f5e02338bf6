// The test rendering engine (libhctestengine.so), registered under
// CLSID_HCRenderingEngine. It maps a catalogue URL's item
// ("...getimage?cat=C&item=/a/b.jp2") to the file root/a/b.jp2 and hands it
// to the JPEG 2000 decoder, which it creates through COM when the engine is
// created. Every content object it makes wraps the decoder, so a test can
// make the engine or its objects fail, hide or replace the georeference, or
// answer IHCTransportFormat and record the formats set.
//
// The root is HC_TEST_ENGINE_ROOT, read when the library loads, unless a
// test sets one. Safe from any thread.
#pragma once

#include "hcreng.h"

#include <string>
#include <vector>

#define HCTESTENGINE_API __attribute__((visibility("default")))

namespace hctestengine {

struct Behaviour {
    HRESULT engineResult = S_OK;   // creating the engine fails with this
    HRESULT contentResult = S_OK;  // CreateContentSource fails with this
    bool nullContent = false;      // CreateContentSource gives S_OK and null
    HRESULT initResult = S_OK;     // the content object's Init fails with this
    HRESULT propsResult = S_OK;    // its GetRasterProps fails with this
    bool transport = false;        // answers IHCTransportFormat
    HRESULT transportResult = S_OK; // SetTransportFormat of anything but "jpg"
    enum Geo { kDecoder, kHidden, kGiven } geo = kDecoder;
    Halcyra::HCvSpatialDomain domain{0, 0, 1, -1}; // with kGiven
};

HCTESTENGINE_API void setBehaviour(const Behaviour& behaviour);
HCTESTENGINE_API void setRoot(const std::string& root);
// Clears the behaviour and the records.
HCTESTENGINE_API void reset();
// CreateContentSource calls so far, and the URLs they were given.
HCTESTENGINE_API int contentRequests();
HCTESTENGINE_API std::vector<std::string> requestedUrls();
// Formats passed to SetTransportFormat, in order.
HCTESTENGINE_API std::vector<std::string> transportFormats();

// The file below root that the URL's item names: its value after "item="
// (the rest of the URL), percent escapes decoded, without its leading '/'.
// Empty, with the reason, for a URL without an item, a bad escape, an empty
// or absolute item, a ".." component, a backslash or a control character.
HCTESTENGINE_API std::string mapUrl(const std::string& root, const std::string& url, std::string* why);

} // namespace hctestengine
