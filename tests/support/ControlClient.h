#pragma once

#include "support/WaitFor.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

namespace murmurix::test {

/// Calls the API stand-in's control paths the way the phone and the tests would, running the
/// event loop while it waits.
class ControlClient {
public:
    explicit ControlClient(QString base) : base_(std::move(base)) {}

    /// A GET without `body`, a POST with it. The parsed answer; a discarded value when none came
    /// within 10 s.
    nlohmann::json call(const QString& path, const QByteArray& body = {})
    {
        QNetworkRequest request(QUrl(base_ + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = body.isNull() ? network_.get(request) : network_.post(request, body);
        waitFor([reply] { return reply->isFinished(); }, 10'000);
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return nlohmann::json::parse(answer.toStdString(), nullptr, false);
    }
    nlohmann::json state() { return call("/__control/state"); }

private:
    QString base_;
    QNetworkAccessManager network_;
};

} // namespace murmurix::test
