#pragma once
// The names of the settings in table Config of db.mdb, and the port each server has while its
// setting is missing or not a port.

// A server's port setting.
struct PortSetting {
    const char* name;
    int defaultPort;
};

inline constexpr PortSetting kSmtpPortSetting{"PortSMTP", 25};
inline constexpr PortSetting kPop3PortSetting{"PortPOP3", 110};
inline constexpr PortSetting kImapPortSetting{"PortIMAP", 143};

// Comma-separated DNS blocklist zones (empty: the built-in list).
inline constexpr const char* kDnsBlocklistZonesSetting = "DnsBlocklistZones";
// The console's home page address (empty: the project's page).
inline constexpr const char* kHomePageSetting = "HomePage";
// The recipient the SMTP account probe offers, without and with TLS.
inline constexpr const char* kTestRecipientSetting = "TestRecipient";
inline constexpr const char* kTlsTestRecipientSetting = "TlsTestRecipient";
