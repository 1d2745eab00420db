#pragma once
// Payloads released on one thread, freed on the thread that reads the file.
//
// glibc's malloc gives each thread an arena of its own and frees a block into the arena it came
// from, under that arena's lock. With read-ahead a reading thread allocates every payload (inside
// av_read_frame) and the consumer frees every payload (after writing it): the two take the same
// arena lock for every packet, and each collision puts one of them to sleep in the kernel. Here a
// payload released anywhere only joins a list under a spin lock held for one push; a reading
// thread frees the list before its next read, in its own arena, where no other thread waits.

#include <atomic>
#include <vector>

struct AVBufferRef;
struct AVPacket;

namespace Ombrix::Tools {

class PayloadReturn {
public:
    PayloadReturn();
    PayloadReturn(const PayloadReturn&) = delete;
    PayloadReturn& operator=(const PayloadReturn&) = delete;
    // Frees what was returned. Payloads still in packets are freed where they are released.
    ~PayloadReturn();

    // Makes the packet's payload come back here when its last reference goes; the payload's bytes
    // and place stay as they are. Leaves the packet unchanged when it has no reference-counted
    // payload or when memory runs out (its payload is then freed the usual way).
    void Track(AVPacket& packet);
    // Frees the payloads returned since the last call, on the calling thread. One thread at a
    // time (the demuxer calls it under its read lock).
    void Drain();

private:
    struct Shared;
    struct Tracked;

    Shared* shared;  // shared with every tracked payload; gone with the last of them
    std::vector<Tracked*> draining;  // Drain's, swapped with the returned list
};

}  // namespace Ombrix::Tools
