#include "CurlSession.h"

#include <QFile>
#include <cctype>

#include "NetLibraries.h"

namespace {

// A reply longer than this is not kept whole: it only ends up in messages.
constexpr qsizetype kMaxReply = 4096;

}  // namespace

TCurlSession::TCurlSession() {
  InitNetLibraries();
  curl_ = curl_easy_init();
}

TCurlSession::~TCurlSession() {
  if (curl_) curl_easy_cleanup(curl_);
}

CURLcode TCurlSession::Perform(const TRequest& request, const std::function<void(CURL*)>& setup) {
  curl_easy_reset(curl_);  // keeps the open connection
  reply_.clear();
  complete_ = false;
  error_[0] = 0;
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_URL, request.Url.constData());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, request.Protocol);
  const QByteArray user = request.UserName.toUtf8();
  const QByteArray password = request.Password.toUtf8();
  curl_easy_setopt(curl_, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, password.constData());
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, long(request.Timeout));
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(request.Timeout));
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, long(request.Timeout));
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  if (request.UseTLS) curl_easy_setopt(curl_, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  const QByteArray trust = QFile::encodeName(request.TrustFile);
  if (!trust.isEmpty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, trust.constData());
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &TCurlSession::trace);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  setup(curl_);
  return curl_easy_perform(curl_);
}

QString TCurlSession::ReplyText() const { return QString::fromUtf8(reply_).trimmed(); }

QString TCurlSession::FailureDetail(CURLcode code) const {
  const QString reply = ReplyText();
  if (!reply.isEmpty()) return reply;
  return QString::fromUtf8(error_[0] ? error_ : curl_easy_strerror(code));
}

long TCurlSession::ResponseCode() const {
  long response = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
  return response;
}

int TCurlSession::trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* self = static_cast<TCurlSession*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    self->reply_.clear();
    self->complete_ = false;
  } else if (type == CURLINFO_HEADER_IN) {
    if (self->complete_) self->reply_.clear();
    const QByteArray line(data, qsizetype(size));
    if (self->reply_.size() < kMaxReply) self->reply_.append(line.left(kMaxReply - self->reply_.size()));
    self->complete_ = line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
                      std::isdigit(uchar(line[2])) && line[3] == ' ';
  }
  return 0;
}
