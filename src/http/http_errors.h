// The error numbers of the HTTP client: those of the Windows HTTP service, which scripts, logs and
// callers already compare against, so the numbers never change. One name per number; use the
// name, never the bare number.
#pragma once

#include <cstdint>

namespace taskelo {

inline constexpr std::int32_t kHttpErrorOutOfHandles = 12001;
inline constexpr std::int32_t kHttpErrorTimeout = 12002;
inline constexpr std::int32_t kHttpErrorInternalError = 12004;
inline constexpr std::int32_t kHttpErrorInvalidUrl = 12005;
inline constexpr std::int32_t kHttpErrorUnrecognizedScheme = 12006;
inline constexpr std::int32_t kHttpErrorNameNotResolved = 12007;
inline constexpr std::int32_t kHttpErrorInvalidOption = 12009;
inline constexpr std::int32_t kHttpErrorOptionNotSettable = 12011;
inline constexpr std::int32_t kHttpErrorShutdown = 12012;
inline constexpr std::int32_t kHttpErrorLoginFailure = 12015;
inline constexpr std::int32_t kHttpErrorOperationCancelled = 12017;
inline constexpr std::int32_t kHttpErrorIncorrectHandleType = 12018;
inline constexpr std::int32_t kHttpErrorIncorrectHandleState = 12019;
inline constexpr std::int32_t kHttpErrorCannotConnect = 12029;
inline constexpr std::int32_t kHttpErrorConnectionError = 12030;
inline constexpr std::int32_t kHttpErrorResendRequest = 12032;
inline constexpr std::int32_t kHttpErrorSecureCertDateInvalid = 12037;
inline constexpr std::int32_t kHttpErrorSecureCertCNInvalid = 12038;
inline constexpr std::int32_t kHttpErrorClientAuthCertNeeded = 12044;
inline constexpr std::int32_t kHttpErrorSecureInvalidCA = 12045;
inline constexpr std::int32_t kHttpErrorSecureCertRevFailed = 12057;
inline constexpr std::int32_t kHttpErrorCannotCallBeforeOpen = 12100;
inline constexpr std::int32_t kHttpErrorCannotCallBeforeSend = 12101;
inline constexpr std::int32_t kHttpErrorCannotCallAfterSend = 12102;
inline constexpr std::int32_t kHttpErrorCannotCallAfterOpen = 12103;
inline constexpr std::int32_t kHttpErrorHeaderNotFound = 12150;
inline constexpr std::int32_t kHttpErrorInvalidServerResponse = 12152;
inline constexpr std::int32_t kHttpErrorInvalidHeader = 12153;
inline constexpr std::int32_t kHttpErrorInvalidQueryRequest = 12154;
inline constexpr std::int32_t kHttpErrorHeaderAlreadyExists = 12155;
inline constexpr std::int32_t kHttpErrorRedirectFailed = 12156;
inline constexpr std::int32_t kHttpErrorSecureChannelError = 12157;
inline constexpr std::int32_t kHttpErrorBadAutoProxyScript = 12166;
inline constexpr std::int32_t kHttpErrorUnableToDownloadScript = 12167;
inline constexpr std::int32_t kHttpErrorSecureInvalidCert = 12169;
inline constexpr std::int32_t kHttpErrorSecureCertRevoked = 12170;
inline constexpr std::int32_t kHttpErrorNotInitialized = 12172;
inline constexpr std::int32_t kHttpErrorSecureFailure = 12175;
inline constexpr std::int32_t kHttpErrorAutoProxyServiceError = 12178;
inline constexpr std::int32_t kHttpErrorSecureCertWrongUsage = 12179;
inline constexpr std::int32_t kHttpErrorAutodetectionFailed = 12180;
inline constexpr std::int32_t kHttpErrorHeaderCountExceeded = 12181;
inline constexpr std::int32_t kHttpErrorHeaderSizeOverflow = 12182;
inline constexpr std::int32_t kHttpErrorChunkedEncodingHeaderSizeOverflow = 12183;
inline constexpr std::int32_t kHttpErrorResponseDrainOverflow = 12184;
inline constexpr std::int32_t kHttpErrorClientCertNoPrivateKey = 12185;
inline constexpr std::int32_t kHttpErrorClientCertNoAccessPrivateKey = 12186;
// Errors of the system the numbers come from: no memory left, a negative time-out, a response
// over the size limit.
inline constexpr std::int32_t kHttpErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kHttpErrorInvalidParameter = 87;
inline constexpr std::int32_t kHttpErrorInsufficientBuffer = 122;
// An unexpected result from below the client (E_UNEXPECTED).
inline constexpr std::int32_t kHttpErrorUnexpected = -2147418113;

// The HTTP status codes the client acts on itself (authentication and redirects).
inline constexpr int kHttpStatusMovedPermanently = 301;
inline constexpr int kHttpStatusFound = 302;
inline constexpr int kHttpStatusSeeOther = 303;
inline constexpr int kHttpStatusTemporaryRedirect = 307;
inline constexpr int kHttpStatusPermanentRedirect = 308;
inline constexpr int kHttpStatusUnauthorized = 401;
inline constexpr int kHttpStatusProxyAuthenticationRequired = 407;

}  // namespace taskelo
