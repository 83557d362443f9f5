#pragma once
// Approval mails: one plain Dutch text per rule that caught a change, to every active member of
// the rule's approver group with an address, over the installation's mail settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sql/pool.hpp"

namespace approvals::notify {

// A booking the rules caught.
struct BookingContext {
    std::int64_t transaction_id = 0;
    std::string journal_id;
    std::string description;
};

// A master-data change the rules caught; no entity id for a create.
struct EntityContext {
    std::string entity_type;
    std::string operation;
    std::optional<std::string> entity_id;
};

using ApprovalContext = std::variant<BookingContext, EntityContext>;

struct ApprovalMail {
    std::string subject;  // one line: line breaks of the texts it names are blanks
    std::string body;
};

// Returns subject and body of the mail for one rule ("hard" mode blocks, any other is soft). Pure.
[[nodiscard]] ApprovalMail compose_approval_mail(std::string_view rule_name, std::string_view mode,
                                                 const ApprovalContext& context);

// Mails the active members with an address of `group_id` in the company, one mail each, when the
// company's "approval.notify.email" (else default's, else "true") is "true" or "1" and default's
// smtp_host is set. Failures are logged per recipient; nothing is reported.
void notify_approvers(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                      std::string_view rule_name, std::string_view mode, const ApprovalContext& context);

}  // namespace approvals::notify
