/*
 * Sends the numbers of a recorded send through the gateway client, batch by batch, and keeps their
 * detail rows in step with the outcome. SendNext is meant to be repeated until Done is true, with
 * Finish after it. A batch is the range of row keys above afterId_ up to the last key read; its
 * rows are marked unknown, handed to the client and then given the final status. Any result except
 * an accepted and recorded batch sets stopped_, and Finish afterwards touches only rows still
 * pending.
 */
#include "sms/SmsBatchSender.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"

#include <span>

namespace tavrin {

TSmsBatchSender::TSmsBatchSender(sql::Connection& connection, TSmsInterface& client, Plan plan)
    : connection_(connection), client_(client), plan_(std::move(plan)) {
    if (plan_.batchSize < 1) plan_.batchSize = 1;
    // Rounds up, so a partly filled last batch counts: 120001 entries at 50000 give (120001 +
    // 49999) / 50000 = 3. With no entries the result is 0 and Done is true from the start.
    batches_ = (plan_.entries + plan_.batchSize - 1) / plan_.batchSize;
}

void TSmsBatchSender::SendNext() {
    if (Done()) return;
    ++next_;
    // The batch: the next numbers of the send in entry order (the rows were
    // inserted in that order, so their keys follow it).
    std::string numbers;
    int64_t count = 0, lastId = afterId_;
    try {
        sql::StreamStatement(connection_,
                             "select ID,MobileNumber from SmsRecordDetails where RecordId=:R and ID>:After "
                             "order by ID limit :B",
                             {{"R", plan_.recordId}, {"After", afterId_}, {"B", plan_.batchSize}},
                             [](std::vector<sql::FieldDef>) {},
                             [&](std::span<const sql::Value> row) {
                                 lastId = row[0].AsInt64();
                                 // The test sees the count before the increment, so the first
                                 // number gets no comma in front.
                                 if (count++) numbers += ',';
                                 // The number as the gateway reads it; the record keeps it as typed.
                                 numbers += TrimText(row[1].AsString(), FullWidthBlanks::Keep);
                             });
        // Marked before the request: should the process stop while the
        // gateway has it, these numbers read as unknown, never as unsent.
        connection_.Execute("update SmsRecordDetails set Success=:S,ErrCode=:E,SendTime=:Now where RecordId=:R and ID>:After and ID<=:Last",
             {{"S", SmsStatus::kUnknown}, {"E", kUnderWayText}, {"Now", NowText()}, {"R", plan_.recordId},
              {"After", afterId_}, {"Last", lastId}});
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("preparing an SMS batch failed: ") + e.what());
        // No request was made for this batch, so rows still pending are later recorded by Finish
        // as not sent.
        recordFailed_ = stopped_ = true;
        return;
    }
    // With no row read, lastId still equals afterId_ and the update above matched nothing.
    if (count == 0) {  // the rows are gone (deleted meanwhile): nothing left to send
        stopped_ = true;
        return;
    }

    const SmsSendResult result = client_.SendNormal(plan_.product, numbers, plan_.text, plan_.sendTime, false);
    // Billing counts the numbers really read, not the planned size: 2 units for 300 numbers are
    // 600.
    const int64_t units = plan_.units * count;
    const char* status = SmsStatus::kSent;
    std::string errCode;
    switch (result.outcome) {
        case SmsOutcome::Accepted:
            sentUnits_ += units;
            break;
        case SmsOutcome::Refused:
            status = SmsStatus::kFailed;
            errCode = refusal_ = result.error;
            stopped_ = true;
            break;
        case SmsOutcome::Unknown:
            status = SmsStatus::kUnknown;
            unknown_ = result.error;
            errCode = std::string(kUnknownText) + "：" + result.error;
            unknownUnits_ += units;
            stopped_ = true;
            break;
    }
    // Row status and SendCount change in one transaction, so the send's total never counts a batch
    // whose rows lack their outcome.
    try {
        sql::Transaction transaction(connection_);
        connection_.Execute("update SmsRecordDetails set Success=:S,ErrCode=left(:E,1000),SendTime=:Now "
             "where RecordId=:R and ID>:After and ID<=:Last",
             {{"S", status}, {"E", errCode}, {"Now", NowText()}, {"R", plan_.recordId}, {"After", afterId_},
              {"Last", lastId}});
        if (result.outcome == SmsOutcome::Accepted)
            connection_.Execute("update SmsRecords set SendCount=SendCount+:Units where ID=:R", {{"Units", units}, {"R", plan_.recordId}});
        transaction.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("recording an SMS batch failed: ") + e.what());
        // After a rollback the rows keep the unknown mark written before the request, and Finish
        // leaves them so because it looks for pending ones only.
        recordFailed_ = stopped_ = true;
    }
    // The next batch starts strictly above this key, so no row is read twice.
    afterId_ = lastId;
}

bool TSmsBatchSender::Finish() {
    stopped_ = true;
    try {
        // Numbers after a stop were never sent; they keep their creation time.
        connection_.Execute("update SmsRecordDetails set Success=:S,ErrCode='' where RecordId=:R and Success=:Pending",
                            {{"S", SmsStatus::kFailed}, {"R", plan_.recordId}, {"Pending", SmsStatus::kPending}});
        return !recordFailed_;
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("saving the SMS details failed: ") + e.what());
        return false;
    }
}

}  // namespace tavrin
