// How a JPEG 2000 file reaches the kit: the compressed source over a byte
// stream, the control that closes the stream between accesses, the source
// object that tells a JP2-family file from a raw codestream and opens its
// codestreams on demand, and the kit message handler that turns kit errors
// into HCUtilException 50905.
//
// A source and its streams are used by one thread at a time (the decoder's
// mutex); nothing here is guarded.
#pragma once

#include "JPXBox.h"
#include "hc_stream.h"
#include "j2k_codestream.h"
#include "j2k_family.h"
#include "j2k_message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

class HCFileSpec;

// The kit's view of a stream (not owned). Every operation leaves the stream
// as it found it apart from its position.
class Jpeg2000CompressedSource : public j2k::CompressedSource {
public:
    explicit Jpeg2000CompressedSource(HCIOStreamInf* stream) : m_stream(stream) {}

    // Sequential and seekable.
    int capabilities() const override { return kSequential | kSeekable; }
    // -1 when the stream fails the read: it stops short of the size set,
    // not at its end, and tells a system error (getReadError keeps the
    // first); a read that meets the end gives what there was.
    int64_t read(uint8_t* buffer, int64_t count) override;
    // The stream's seek from the start; true when it succeeded.
    bool seek(int64_t position) override;
    int64_t getPos() override;
    // The size recorded with setSize (-1 until then).
    int64_t getSize() override { return m_size; }
    void setSize(int64_t size) { m_size = size; }
    int getReadError() const override { return m_readError; }
    // A new access: earlier failed reads are forgotten.
    void clearReadError() { m_readError = 0; }

private:
    HCIOStreamInf* m_stream;
    int64_t m_size = -1;
    int m_readError = 0;
};

class Jpeg2000CompressedSourceControlBase {
public:
    virtual ~Jpeg2000CompressedSourceControlBase();
    virtual int64_t getSize() = 0;
    virtual int32_t beginAccess() = 0;
    virtual int32_t endAccess() = 0;
    virtual bool keepsOpen() const = 0;
};

// Opens the stream for each access and closes it after, at the same
// position, so an idle image holds no file handle.
class Jpeg2000CompressedSourceControl : public Jpeg2000CompressedSourceControlBase {
public:
    // reads (not owned; may be null) is the kit's view of the stream, whose
    // failed reads each access that opens the stream forgets.
    Jpeg2000CompressedSourceControl(HCIOStreamInf* stream, bool keepOpen, Jpeg2000CompressedSource* reads = nullptr)
        : m_stream(stream), m_reads(reads), m_keepOpen(keepOpen)
    {
    }

    // Measured once (opening the stream for it when needed); -1 on failure.
    int64_t getSize() override;
    // 0 when open; else opens it and seeks to the saved position (a failed
    // seek is returned too). 3034 when the stream's open finds its file
    // changed, 50951 when it fails otherwise.
    int32_t beginAccess() override;
    // Saves the position and closes the stream (its close status), unless
    // keepOpen or already closed.
    int32_t endAccess() override;
    bool keepsOpen() const override { return m_keepOpen; }

private:
    int64_t m_savedPosition = 0;
    bool m_closedByControl = false;
    int64_t m_cachedSize = -1;
    HCIOStreamInf* m_stream;
    Jpeg2000CompressedSource* m_reads;
    bool m_keepOpen;
};

// The kit's message sink of a reader or writer manager. Kind 0 drops
// messages, 1 prints warnings to stderr, 2 pushes an error as status 50905
// with its text and throws HCUtilException 50905.
class J2KErrorHandler : public j2k::MessageSink {
public:
    enum Kind : int32_t { kSilent = 0, kWarning = 1, kError = 2 };

    explicit J2KErrorHandler(int32_t kind) : m_kind(kind) {}

    // Appends the text, the kit's headings shortened to "E" and "W". Throws
    // HCUtilException 8 when memory runs out.
    void putText(const char* text) override;
    void flush(bool endOfMessage) override;

    int32_t getKind() const { return m_kind; }
    // The text gathered so far (empty after a flush).
    const std::string& getText() const { return m_text; }
    // The text of the last error raised, handed over once (empty after).
    std::string takeLastError();

private:
    std::string m_text;
    std::string m_lastError;
    int32_t m_kind;
};

// One codestream opened by a source: where it lies and its parsed header.
struct Jpeg2000Codestream {
    j2k::CodestreamLocation where;
    j2k::CodestreamHeader header;
};

class Jpeg2000ReaderSource {
public:
    virtual ~Jpeg2000ReaderSource();
    virtual const char* getName() const = 0;
    virtual int64_t getSize() const { return 0; }
    virtual HCIOStreamInf* getWorldFileStream() const { return m_worldFileStream; }
    // The errno of the last reading of the world file stream, when the
    // system failed it; 0 when none.
    int getWorldFileReadError() const { return m_worldFileReadError; }
    void setWorldFileReadError(int error) { m_worldFileReadError = error; }
    // 50954 for an index out of range, 0 when already open. A codestream
    // whose header the kit refuses raises a kit error (HCUtilException 50905
    // through the error sink).
    virtual int32_t openCodestream(uint32_t index) = 0;
    virtual int32_t closeCodestream(uint32_t index);
    virtual int32_t prepareCodestream(uint32_t index);

    int32_t getNumCodestreams() const { return m_numCodestreams; }
    // The open codestream of the index; null when not open.
    const Jpeg2000Codestream* getCodestream(uint32_t index) const;
    Jpeg2000CompressedSource* getCompressedSource() const { return m_compressedSource.get(); }
    // The errno of the first read of the image that the system failed in
    // the current (or last) access; 0 when none.
    int getReadError() const { return m_compressedSource ? m_compressedSource->getReadError() : 0; }
    Jpeg2000CompressedSourceControlBase* getControl() const { return m_control.get(); }
    bool isJP2Family() const { return m_isJP2Family; }
    const j2k::FamilySource* getFamily() const { return m_isJP2Family ? &m_family : nullptr; }

    // The top-level boxes kept (see JPXBox::readTopLevelBox).
    uint32_t getNumBoxes() const { return uint32_t(m_boxes.size()); }
    // Why the boxes kept could not be read, when that refused the file.
    const std::string& getBoxError() const { return m_boxError; }
    // Null for an index out of range.
    JPXBox* getBox(uint32_t index) const;

    // Where kit errors and warnings of this source's codestreams go (not
    // owned; the caller keeps them alive while the source is used).
    void setMessageSinks(j2k::MessageSink* errorSink, j2k::MessageSink* warningSink);
    j2k::MessageSink* getErrorSink() const { return m_errorSink; }
    j2k::MessageSink* getWarningSink() const { return m_warningSink; }

protected:
    Jpeg2000ReaderSource() = default;
    Jpeg2000ReaderSource(const Jpeg2000ReaderSource&) = delete;
    Jpeg2000ReaderSource& operator=(const Jpeg2000ReaderSource&) = delete;

    std::vector<std::unique_ptr<JPXBox>> m_boxes;
    std::string m_boxError;
    HCIOStreamInf* m_worldFileStream = nullptr;
    int m_worldFileReadError = 0;
    std::unique_ptr<Jpeg2000CompressedSource> m_compressedSource;
    std::unique_ptr<Jpeg2000CompressedSourceControlBase> m_control;
    j2k::FamilySource m_family;
    std::vector<std::unique_ptr<Jpeg2000Codestream>> m_codestreams;
    int32_t m_numCodestreams = 0;
    bool m_isJP2Family = false;
    j2k::MessageSink* m_errorSink = nullptr;
    j2k::MessageSink* m_warningSink = nullptr;
};

// The files a source opened by path has read, as their first opens found
// them (see HCIOFileStream): the image and the world file beside it.
struct Jpeg2000FilesRead {
    HCFileIdentity image;
    bool worldFileRead = false;
    HCFileIdentity worldFile;
};

class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
public:
    Jpeg2000ReaderStreamSource();
    ~Jpeg2000ReaderStreamSource() override;

    // The stream must be open and at its start; it is not owned (unless
    // opened by openFile). worldFileStream (not owned) may be null. 50951
    // when the first bytes cannot be read, or the system fails any read
    // (getReadError), 50952 when the file is neither JP2 family nor a
    // codestream or its structure is refused, 1 for a JP2 file without
    // codestreams, 8 when memory runs out. The stream is closed when open
    // returns 0.
    int32_t open(HCIOStreamInf* stream, HCIOStreamInf* worldFileStream);
    // 50950 when the path leads to no file, 50951 when it cannot be looked
    // at or opened; with withWorldFile a world file beside it (extension
    // derived from the image's) is kept when it exists, and 50006 when
    // something that is not a regular file (a FIFO, a folder) or cannot be
    // looked at or opened is there. Then open. With before (the files an
    // earlier source over the same path read), the files must be those: 3034
    // when the image (gone too), or the world file (one there now and not
    // before, or the other way round), has changed.
    int32_t openFile(const HCFileSpec& path, bool withWorldFile, const Jpeg2000FilesRead* before = nullptr);
    // The files read so far; false unless the image was opened by openFile.
    bool getFilesRead(Jpeg2000FilesRead& files) const;
    // The errno of the last opening of the image that failed (openFile's,
    // or a later one of its stream, as when a 3034 ended a reading); 0 when
    // none failed so, or it found a file: another, or not a regular one.
    int getOpenError() const;
    // The errno of the last look at the world file, or opening of it, that
    // failed; 0 when none did.
    int getWorldFileError() const;
    // The path of the world file openFile found beside the image (kept or
    // refused); empty when there was none.
    const std::string& getWorldFilePath() const { return m_worldFilePath; }

    const char* getName() const override;
    int64_t getSize() const override { return m_fileSize; }
    int32_t openCodestream(uint32_t index) override;

private:
    // 0 JP2 family, 1 raw codestream, 2 neither; -1 when the first bytes
    // cannot be read.
    int kindOfFile();
    int32_t readTopLevelBoxes();
    // What open does, but for telling a failed read from damage.
    int32_t readStructure();

    HCIOStreamInf* m_stream = nullptr;
    HCIOFileStream* m_imageFile = nullptr; // m_stream when opened by openFile
    std::unique_ptr<HCIOFileStream> m_ownedWorldFileStream;
    std::string m_worldFilePath;
    bool m_ownsStream = false;
    int64_t m_fileSize = 0;
    int m_openError = 0; // errno of openFile's failed look at the image
    int m_worldFileError = 0; // errno of openFile's failed look at the world file
};

} // namespace Halcyra
