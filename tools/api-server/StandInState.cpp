#include "api-server/StandInApi.h"

#include "api-server/RequestChecks.h"

#include <QFile>

#include <stdexcept>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

// Null for an absent value, so the kept form always holds the key and textOrNothing can map null
// back to nothing.
json optionalJson(const std::optional<std::string>& value)
{
    return value ? json(*value) : json();
}

std::optional<std::string> textOrNothing(const json& value)
{
    // The reverse of optionalJson; a value that is neither null nor text makes get throw, which
    // restoreKeptState turns into its problem.
    return value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
}

const json& listIn(const json& kept, const char* key)
{
    // at throws when the key is missing and the check below rejects a value that is not a list;
    // both exceptions end in restoreKeptState's catch.
    const json& list = kept.at(key);
    if (!list.is_array())
        throw std::runtime_error("\"" + std::string(key) + "\" is not a list");
    return list;
}

} // namespace

void StandInApi::logRequest(const HttpRequest& request, int status, const std::string& fault)
{
    json entry = {{"method", request.method},
                  {"path", request.path},
                  {"authorization", describeAuthorization(request)},
                  {"status", status},
                  {"size", request.body.size()}};
    if (!fault.empty())
        entry["fault"] = fault;
    // PUT bodies are uploaded file bytes and stay out of the log. Other bodies are logged as
    // parsed JSON, or as raw text when parseBounded discards them.
    if (request.method != "PUT" && !request.body.isEmpty()) {
        json body = parseBounded(request.body);
        entry["body"] = body.is_discarded() ? json(request.body.toStdString()) : body;
    }
    requestLog_.push_back(std::move(entry));
}

json StandInApi::keptState() const
{
    json accounts = json::array();
    for (const Account& a : accounts_)
        accounts.push_back({{"id", a.id}, {"kind", a.kind}, {"email", optionalJson(a.email)}});
    json sessions = json::array();
    for (const auto& [token, s] : sessions_)
        sessions.push_back({{"token", token}, {"accountId", s.accountId}, {"credentialKind", s.credentialKind}});
    json uploads = json::array();
    // Only the description of an upload is kept; its bytes are not part of the kept state.
    for (const Upload& u : uploads_) {
        uploads.push_back({{"fileKey", u.fileKey},
                           {"extension", u.extension},
                           {"token", u.token},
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
        // A job without an engine has no "engineId" key at all; restoreKeptState reads it with
        // value and a null default, so both forms load.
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
    return {{"accounts", accounts}, {"sessions", sessions}, {"uploads", uploads},
            {"jobs", jobs},         {"threads", threads},   {"feedback", feedback}};
}

// Everything is parsed into locals first and assigned only after the whole object was read, so a
// missing key or wrong type throws before any member changes. QR codes and the request log are
// never touched here.
std::optional<std::string> StandInApi::restoreKeptState(const json& kept)
try {
    std::vector<Account> accounts;
    for (const json& a : listIn(kept, "accounts"))
        accounts.push_back({a.at("id").get<std::string>(), a.at("kind").get<std::string>(), textOrNothing(a.at("email"))});
    std::map<std::string, Session> sessions;
    for (const json& s : listIn(kept, "sessions")) {
        // Sessions are keyed by their token; when the same token appears twice, the later entry
        // wins.
        sessions[s.at("token").get<std::string>()] =
            Session{s.at("accountId").get<std::string>(), s.at("credentialKind").get<std::string>()};
    }
    std::vector<Upload> uploads;
    for (const json& u : listIn(kept, "uploads")) {
        Upload upload;
        upload.fileKey = u.at("fileKey").get<std::string>();
        upload.extension = u.at("extension").get<std::string>();
        upload.token = u.at("token").get<std::string>();
        upload.accountId = u.at("accountId").get<std::string>();
        upload.received = u.at("received").get<bool>();
        upload.size = u.at("size").get<qint64>();
        upload.sha256 = u.at("sha256").get<std::string>();
        upload.puts = u.at("puts").get<int>();
        uploads.push_back(std::move(upload));
    }
    std::vector<Job> jobs;
    for (const json& j : listIn(kept, "jobs")) {
        jobs.push_back({j.at("id").get<std::string>(), j.at("fileKey").get<std::string>(),
                        j.at("fileDuration").get<double>(), textOrNothing(j.value("engineId", json())),
                        j.at("predictedDuration").get<double>()});
    }
    std::vector<Thread> threads;
    for (const json& t : listIn(kept, "threads")) {
        threads.push_back({t.at("id").get<std::string>(), t.at("localId").get<std::string>(),
                           t.at("accountId").get<std::string>(), t.at("remoteKey").get<std::string>(),
                           t.at("jobId").get<std::string>(), t.at("payload")});
    }
    std::vector<Feedback> feedback;
    for (const json& f : listIn(kept, "feedback")) {
        feedback.push_back({f.at("userId").get<std::string>(), f.at("email").get<std::string>(),
                            f.at("content").get<std::string>(), f.at("info").get<std::string>()});
    }
    accounts_ = std::move(accounts);
    sessions_ = std::move(sessions);
    uploads_ = std::move(uploads);
    jobs_ = std::move(jobs);
    threads_ = std::move(threads);
    feedback_ = std::move(feedback);
    return std::nullopt;
} catch (const std::exception& e) {
    return e.what();
}

std::optional<std::string> StandInApi::loadKeptState()
{
    if (!stateFile_)
        return std::nullopt;
    std::string problem;
    const std::optional<json> kept = stateFile_->load(problem);
    // load gives null when no file exists yet, and then nothing is restored.
    if (kept && !kept->is_null()) {
        if (auto damage = restoreKeptState(*kept))
            problem = *damage;
    }
    // The problem comes either from reading the file or from restoring it; the file itself stays
    // as it is.
    if (!problem.empty()) {
        return "cannot use the kept state " + stateFile_->path().toStdString() + ": " + problem
            + " (move it away to start afresh)";
    }
    // The baseline for keepChanges: the first call compares against what was just loaded, or the
    // empty records, so an unchanged state is not rewritten.
    keptState_ = keptState();
    return std::nullopt;
}

HttpReply StandInApi::keepChanges(HttpReply reply)
{
    if (!stateFile_)
        return reply;
    json now = keptState();
    // Comparing the whole kept JSON decides whether the call changed anything; QR codes, the log
    // and the lifetimes are not in it, so calls touching only those write nothing.
    if (now == keptState_)
        return reply;
    if (auto problem = stateFile_->save(now)) {
        // Puts the in-memory records back to the last saved state, so memory agrees with disk;
        // keptState_ was built by keptState, so it reads back.
        restoreKeptState(keptState_);
        return errorReply(500, "cannot keep the stand-in's state: " + *problem);
    }
    keptState_ = std::move(now);
    return reply;
}

json StandInApi::stateJson() const
{
    json state = keptState();
    // Shown to tests, which sign in through the API rather than with a kept session's secret.
    for (const char* list : {"sessions", "uploads"}) {
        // Removes the session keys and upload tokens, the secrets that keptState holds.
        for (json& entry : state[list])
            entry.erase("token");
    }
    json codes = json::array();
    for (const QrCode& c : qrCodes_) {
        // Used wins over expired, and expired over confirmed: a confirmed code past its lifetime
        // shows "expired".
        const char* stateName = c.state == QrState::Used ? "used"
            : expired(c)                                 ? "expired"
            : c.state == QrState::Confirmed              ? "confirmed"
                                                         : "pending";
        codes.push_back({{"id", c.id}, {"title", c.title}, {"state", stateName}, {"accountId", c.accountId}});
    }
    state["qrCodes"] = codes;
    state["requests"] = requestLog_;
    return state;
}

HttpReply StandInApi::reset()
{
    // Files on disk are removed only when a data folder is set; the result of each removal is not
    // checked.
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
    // The cleared records go through keepChanges too, so the state file ends up with empty lists;
    // when that save fails, the previous records come back and the call answers 500.
    return keepChanges(jsonReply(200, json::object()));
}

} // namespace murmurix::apiserver
