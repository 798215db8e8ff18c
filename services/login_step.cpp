#include "services/login_step.h"

#include "data/data_local_account.h"
#include "net/conn_stream.h"
#include "net/service_basic.h"
#include "services/collect_now.h"
#include "services/session_frame.h"

LoginOutcome CLoginStep::Run(CServiceBasic& service, CConnStream& stream, const std::string& user,
                             const std::string& password, const LoginReplies& replies,
                             const std::function<bool()>& ready, const LoginReplySender& sender) {
    auto send = [&](const std::string& text) {
        if (sender) sender(text);
        else service.SendText(stream, text.c_str());
    };
    auto refuse = [&](const char* cause) {
        const bool last = m_failures.Refused(service, stream.Fd(), m_protocol, user, cause);
        send(replies.refused);
        return last ? LoginOutcome::Ended : LoginOutcome::Refused;
    };
    if (!theDataLocalAccount.CheckLogin(user, password)) return refuse(nullptr);
    // An account row written by another tool may hold an address that names no folder.
    if (!ready()) return refuse("the address names no mail folder");
    MarkLoggedIn(stream);  // before the reply: the client may go on at once
    send(replies.accepted);
    if (m_asksCollection) RequestCollectNow(user);
    return LoginOutcome::Accepted;
}
