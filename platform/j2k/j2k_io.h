// Where the kit's bytes come from and go to. The kit's owner derives these
// over its own streams. Implementations must not throw: they answer through
// their results.
#pragma once

#include <cstdint>
#include <string>

namespace j2k {

// A seekable byte source. One thread at a time.
class CompressedSource {
public:
    enum Capability : int { kSequential = 1, kSeekable = 2 };

    virtual ~CompressedSource();
    virtual int capabilities() const { return kSequential; }
    // Up to count bytes into buffer; the number read (0 at the end), or -1
    // when reading fails.
    virtual int64_t read(uint8_t* buffer, int64_t count) = 0;
    // Moves to an absolute position; false when that is not possible.
    virtual bool seek(int64_t position) { (void)position; return false; }
    // The current position, -1 when unknown.
    virtual int64_t getPos() { return -1; }
    // Total bytes, -1 when unknown.
    virtual int64_t getSize() { return -1; }
    // The system's error number (errno) of the first read that failed
    // (returned -1) since the owner began the current access; 0 when none
    // did. Kit objects report such a failure as one of reading, never as a
    // damaged file.
    virtual int getReadError() const { return 0; }
};

// "reading the image failed: " and the system's text for error.
std::string readFailureText(int error);

// A byte target with rewrite support: a writer may go back over what it
// wrote (startRewrite by a backtrack from the current position) and return
// to the end (endRewrite). One thread at a time.
class CompressedTarget {
public:
    virtual ~CompressedTarget();
    // True when all count bytes were written.
    virtual bool write(const uint8_t* buffer, int64_t count) = 0;
    virtual bool startRewrite(int64_t backtrack) { (void)backtrack; return false; }
    virtual bool endRewrite() { return false; }
    virtual bool close() { return true; }
};

} // namespace j2k
