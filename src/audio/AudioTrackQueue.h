#pragma once

#include "audio/AudioTrack.h"

namespace murmurix::audio {

/// Where the recorder hands every finished or restored recording: the upload queue implements
/// it. Main thread.
class AudioTrackQueue {
public:
    AudioTrackQueue() = default;
    AudioTrackQueue(const AudioTrackQueue&) = delete;
    AudioTrackQueue& operator=(const AudioTrackQueue&) = delete;
    virtual ~AudioTrackQueue() = default;

    /// Adds the recording and starts processing it when the queue is idle.
    virtual void enqueue(const AudioTrack& track) = 0;
};

} // namespace murmurix::audio
