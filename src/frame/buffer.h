// Sample buffers owned by records: every buffer an init... hands to a record comes from here and
// goes back through freeSamples, so allocation failure can be exercised in one place.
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

namespace testing {

// Fault injection for tests, per thread: the next `successes` allocations of this thread succeed and
// every one after them fails; a negative value (the default) lets all succeed.
void failAllocationsAfter(int successes);

} // namespace testing
} // namespace tobremak
