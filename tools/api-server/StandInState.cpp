#include "api-server/StandInApi.h"

#include "api-server/RequestChecks.h"

#include <QFile>

namespace murmurix::apiserver {

using nlohmann::json;

void StandInApi::logRequest(const HttpRequest& request, int status, const std::string& fault)
{
    json entry = {{"method", request.method},
                  {"path", request.path},
                  {"authorization", describeAuthorization(request)},
                  {"status", status},
                  {"size", request.body.size()}};
    if (!fault.empty())
        entry["fault"] = fault;
    if (request.method != "PUT" && !request.body.isEmpty()) {
        json body = parseBounded(request.body);
        entry["body"] = body.is_discarded() ? json(request.body.toStdString()) : body;
    }
    requestLog_.push_back(std::move(entry));
}

json StandInApi::stateJson() const
{
    json accounts = json::array();
    for (const Account& a : accounts_)
        accounts.push_back({{"id", a.id}, {"kind", a.kind}, {"email", a.email ? json(*a.email) : json()}});
    json codes = json::array();
    for (const QrCode& c : qrCodes_) {
        const char* stateName = c.state == QrState::Used ? "used"
            : expired(c)                                 ? "expired"
            : c.state == QrState::Confirmed              ? "confirmed"
                                                         : "pending";
        codes.push_back({{"id", c.id}, {"title", c.title}, {"state", stateName}, {"accountId", c.accountId}});
    }
    json sessions = json::array();
    for (const auto& [token, s] : sessions_)
        sessions.push_back({{"accountId", s.accountId}, {"credentialKind", s.credentialKind}});
    json uploads = json::array();
    for (const Upload& u : uploads_) {
        uploads.push_back({{"fileKey", u.fileKey},
                           {"extension", u.extension},
                           {"accountId", u.accountId},
                           {"received", u.received},
                           {"size", u.size},
                           {"sha256", u.sha256},
                           {"puts", u.puts}});
    }
    json jobs = json::array();
    for (const Job& j : jobs_) {
        json job = {{"id", j.id}, {"fileKey", j.fileKey}, {"fileDuration", j.fileDuration},
                    {"predictedDuration", j.predictedDuration}};
        if (j.engineId)
            job["engineId"] = *j.engineId;
        jobs.push_back(job);
    }
    json threads = json::array();
    for (const Thread& t : threads_) {
        threads.push_back({{"id", t.id}, {"localId", t.localId}, {"accountId", t.accountId}, {"remoteKey", t.remoteKey},
                           {"jobId", t.jobId}, {"payload", t.payload}});
    }
    json feedback = json::array();
    for (const Feedback& f : feedback_)
        feedback.push_back({{"userId", f.userId}, {"email", f.email}, {"content", f.content}, {"info", f.info}});
    return {{"accounts", accounts}, {"qrCodes", codes},   {"sessions", sessions}, {"uploads", uploads},
            {"jobs", jobs},         {"threads", threads}, {"feedback", feedback}, {"requests", requestLog_}};
}

void StandInApi::reset()
{
    if (!options_.dataDir.isEmpty()) {
        for (const Upload& upload : uploads_)
            QFile::remove(QString::fromStdString(uploadPath(upload)));
    }
    options_ = startOptions_;
    nextQrCodeId_.reset();
    accounts_.clear();
    sessions_.clear();
    qrCodes_.clear();
    uploads_.clear();
    jobs_.clear();
    threads_.clear();
    feedback_.clear();
    requestLog_ = json::array();
}

} // namespace murmurix::apiserver

