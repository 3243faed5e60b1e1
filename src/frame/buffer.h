// Sample buffers owned by records: every buffer an init... hands to a record comes from
// allocateSamples and goes back through freeSamples. Both are defined in buffer.cpp, an object of
// its own, so a test build can link an allocator that fails on demand in its place.
#pragma once

namespace tobremak {

// A zero-filled buffer of count doubles (count >= 1), or null when the allocation fails.
double *allocateSamples(int count);

// Releases a buffer from allocateSamples; null is ignored.
void freeSamples(double *buffer);

// Owns a buffer until it is handed to a record, so an init... that fails half-way frees what it had
// already allocated.
class SampleBuffer {
  public:
    explicit SampleBuffer(int count) : data_(allocateSamples(count)) {}
    SampleBuffer(const SampleBuffer &) = delete;
    SampleBuffer &operator=(const SampleBuffer &) = delete;
    ~SampleBuffer() { freeSamples(data_); }

    double *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Gives the buffer up to its new owner.
    double *release()
    {
        double *owned = data_;
        data_ = nullptr;
        return owned;
    }

  private:
    double *data_;
};

} // namespace tobremak
