#pragma once
// Captures glog records for the time of a test (a LogSink added on construction, removed on
// destruction). Records still go to glog's own destinations as well.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace Ombrix::Testing {

class LogCapture : public google::LogSink {
public:
    struct Record {
        google::LogSeverity severity;
        std::string file;  // base file name
        int line;
        std::string message;
    };

    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
              const google::LogMessageTime& /*time*/, const char* message, size_t messageLength) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(Record{severity, baseFilename, line, std::string(message, messageLength)});
        }
        arrived.notify_all();
    }

    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    // Waits (bounded) until at least count records have arrived; false on time-out.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return records.size() >= count; });
    }

private:
    mutable std::mutex mutex;  // guards records
    mutable std::condition_variable arrived;
    std::vector<Record> records;
};

}  // namespace Ombrix::Testing
