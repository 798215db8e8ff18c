#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <string>

using SslClock = std::chrono::steady_clock;

// The time to wait in one poll step: what is left before the deadline, at most 1000 ms.
int PollStepMs(SslClock::time_point deadline);

// Revocation check of a verified chain (leaf first, root last): every certificate that names an
// http:// CRL distribution point is looked up in the CRL fetched from there, once the CRL's
// signature checks out against the certificate's issuer. Returns X509_V_OK, or
// X509_V_ERR_CERT_REVOKED when a CRL lists a certificate of the chain. When no CRL can be had
// (no distribution point, no answer before the deadline or the stop, a bad or unsigned CRL),
// the check passes.
int CheckChainRevocation(STACK_OF(X509) * chain, SslClock::time_point deadline, const std::function<bool()>& stopped);

// HTTP/1.0 GET of an http:// URL; 1 with the body of a 200 answer (at most maxBytes), else 0.
int HttpGet(const std::string& url, std::string& body, size_t maxBytes, SslClock::time_point deadline,
            const std::function<bool()>& stopped);
