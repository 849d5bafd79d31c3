#pragma once
// The batches of one send, after its SmsRecords row and one "待发送"
// SmsRecordDetails row per number were written. Each batch is marked as
// gone out before its request and gets its outcome as soon as the gateway
// answers, each write committed at once: whenever the process stops, the
// records tell which numbers were sent, which were not, and which nobody
// knows about. The dialog runs one batch per browser request.
#include "sms/SmsInterface.h"

#include <cstdint>
#include <string>

namespace tavrin {

namespace sql {
class Connection;
}

// SmsRecordDetails.Success of a number.
namespace SmsStatus {
inline constexpr const char* kFailed = "0";   // refused, or never sent
inline constexpr const char* kSent = "1";     // its batch was accepted
inline constexpr const char* kUnknown = "2";  // its batch went out and no answer says what became of it
inline constexpr const char* kPending = "3";  // its batch has not gone out yet
}  // namespace SmsStatus

class TSmsBatchSender {
public:
    static constexpr const char* kPendingText = "待发送";
    static constexpr const char* kUnknownText = "结果未知";
    // ErrCode of a batch whose request is under way.
    static constexpr const char* kUnderWayText = "结果未知：已提交短信平台，尚未应答";

    struct Plan {
        int64_t recordId = 0;
        int64_t entries = 0;  // numbers recorded for the send
        int64_t units = 0;    // units per number
        int64_t batchSize = 50000;
        int product = -1;
        std::string text;
        std::string sendTime;  // "yyyyMMddHHmmss" or ""
    };

    TSmsBatchSender(sql::Connection& connection, TSmsInterface& client, Plan plan);

    int64_t Batches() const noexcept { return batches_; }
    // The batch SendNext sends, from 1.
    int64_t NextBatch() const noexcept { return next_; }
    // Every batch went out, or the send stopped.
    bool Done() const noexcept { return stopped_ || next_ > batches_; }

    // Sends the next batch and records its outcome. The send stops at a
    // refused batch, at a batch of unknown outcome, and when a record
    // cannot be written (nothing goes out that could not be recorded).
    void SendNext();
    // Records the numbers that never went out as not sent; false when that
    // could not be written.
    bool Finish();

    int64_t TotalUnits() const noexcept { return plan_.units * plan_.entries; }
    int64_t SentUnits() const noexcept { return sentUnits_; }
    int64_t UnknownUnits() const noexcept { return unknownUnits_; }
    // The error of the refused batch, or of the batch of unknown outcome.
    const std::string& Refusal() const noexcept { return refusal_; }
    const std::string& Unknown() const noexcept { return unknown_; }
    bool RecordFailed() const noexcept { return recordFailed_; }

private:
    sql::Connection& connection_;
    TSmsInterface& client_;
    Plan plan_;
    int64_t batches_ = 0;
    int64_t next_ = 1;
    int64_t afterId_ = 0;  // the last detail row of the batches sent
    int64_t sentUnits_ = 0;
    int64_t unknownUnits_ = 0;
    std::string refusal_;
    std::string unknown_;
    bool recordFailed_ = false;
    bool stopped_ = false;
};

}  // namespace tavrin
