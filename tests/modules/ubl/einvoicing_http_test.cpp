// E-invoicing over the whole API: received invoices and credit notes in the shapes real senders
// use are uploaded and answered with the totals of their own LegalMonetaryTotal; the upload is
// rate limited per caller; and an invoice built from a sales booking validates against the
// official UBL 2.1 schema, its preview and download being the same document.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/decimal.hpp"

#include "modules/ubl/routes.hpp"
#include "support/api_fixture.hpp"
#include "support/ubl_shapes.hpp"

namespace {

using nlohmann::ordered_json;

api::Response upload(api::Handler& handler, const std::string& document, std::string_view session = "sess-clerk") {
    std::string body =
        "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"in.xml\"\r\n"
        "Content-Type: application/xml\r\n\r\n" +
        document + "\r\n--XX--\r\n";
    auto request = apitest::make_request(
        "POST", "/api/v1/peppol/upload?company_id=acme",
        {{"x-session-id", std::string(session)}, {"content-type", "multipart/form-data; boundary=XX"}},
        std::move(body));
    return handler(request);
}

ordered_json absent_or(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

TEST(PeppolUpload, EveryShapeIsAnsweredWithTheTotalsItStates) {
    apitest::ApiFixture fixture;
    api::Handler handler = fixture.handler();
    for (const auto& shape : ubl_shapes::shapes()) {
        SCOPED_TRACE(shape.name);
        const api::Response response = upload(handler, ubl_shapes::document(shape));
        ASSERT_EQ(response.status, 200) << response.body;
        const auto answer = ordered_json::parse(response.body);
        const auto& x = answer["extracted"];
        EXPECT_EQ(answer["document_type"], shape.credit_note ? "credit_note" : "invoice");
        EXPECT_EQ(x["invoice_id"], shape.number);
        EXPECT_EQ(x["currency"], shape.currency);
        EXPECT_EQ(x["issue_date"], shape.issue_date);
        EXPECT_EQ(x["due_date"], shape.due_date);
        EXPECT_EQ(x["line_extension_amount"], shape.line_extension);
        EXPECT_EQ(x["tax_exclusive_amount"], shape.tax_exclusive);
        EXPECT_EQ(x["tax_amount"], shape.tax);
        EXPECT_EQ(x["tax_inclusive_amount"], shape.tax_inclusive);
        EXPECT_EQ(x["allowance_total_amount"], absent_or(shape.allowance_total));
        EXPECT_EQ(x["charge_total_amount"], absent_or(shape.charge_total));
        EXPECT_EQ(x["prepaid_amount"], absent_or(shape.prepaid));
        EXPECT_EQ(x["payable_rounding_amount"], absent_or(shape.rounding));
        EXPECT_EQ(x["payable_amount"], shape.payable);
        EXPECT_EQ(x["tax_currency"], absent_or(shape.tax_currency));
        EXPECT_EQ(x["tax_amount_in_tax_currency"], absent_or(shape.tax_in_tax_currency));
        ASSERT_EQ(x["tax_subtotals"].size(), shape.subtotals.size());
        for (std::size_t i = 0; i < shape.subtotals.size(); ++i) {
            EXPECT_EQ(x["tax_subtotals"][i]["category"], shape.subtotals[i].category);
            EXPECT_EQ(x["tax_subtotals"][i]["taxable_amount"], shape.subtotals[i].taxable);
            EXPECT_EQ(x["tax_subtotals"][i]["tax_amount"], shape.subtotals[i].tax);
        }
        ASSERT_EQ(x["lines"].size(), shape.lines.size());
        ASSERT_EQ(x["allowances_charges"].size(), shape.charges.size());
        for (std::size_t i = 0; i < shape.charges.size(); ++i) {
            EXPECT_EQ(x["allowances_charges"][i]["amount"], shape.charges[i].amount);
            EXPECT_EQ(x["allowances_charges"][i]["is_charge"], shape.charges[i].is_charge);
        }
        ASSERT_EQ(answer["attachments"].size(), shape.attachments.size());
        for (std::size_t i = 0; i < shape.attachments.size(); ++i) {
            EXPECT_EQ(answer["attachments"][i]["data_base64"], shape.attachments[i].base64);
            EXPECT_EQ(answer["attachments"][i]["mime_code"], "application/pdf");
            EXPECT_EQ(answer["attachments"][i]["filename"], shape.attachments[i].filename);
        }
        // The creditor line carries the amount due; the cost and VAT lines take the document's
        // side (debit for an invoice, credit for a credit note).
        const auto& lines = answer["draft"]["lines"];
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["amount"], shape.payable);
        EXPECT_EQ(lines.back()["debit_credit"], shape.credit_note ? "Debit" : "Credit");
        EXPECT_EQ(lines.front()["debit_credit"], shape.credit_note ? "Credit" : "Debit");
    }
}

api::Response call(api::Handler& handler, std::string method, std::string target, std::string body = {});

// A draft line as "account side amount [@rate] description", side D or C.
std::string draft_text(const ordered_json& line) {
    std::string out = line["account_id"].get<std::string>() + " " + (line["debit_credit"] == "Debit" ? "D" : "C") +
                      " " + line["amount"].get<std::string>();
    if (line.contains("vat_percent") && !line["vat_percent"].is_null()) {
        out += " @" + line["vat_percent"].get<std::string>();
    }
    return out + " " + line["description"].get<std::string>();
}

// A company with a chart of its own: the cost, input VAT, creditor and rounding accounts the
// drafts book on, a purchase journal, and the supplier of every shape as a relation.
void set_up_purchases(sqlite::Pool& pool) {
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                  "('acme', '1510', 'Voorbelasting', 'Balance'), ('acme', '1600', 'Crediteuren', 'Balance'), "
                  "('acme', '4300', 'Inkoop', 'ProfitLoss'), ('acme', '4990', 'Afrondingsverschillen', 'ProfitLoss')");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
                  "('acme', 'INK', 'Inkoop', 'Purchase')");
    apitest::exec(pool,
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'default_debit_account', '4300'), "
                  "('acme', 'default_vat_input_account', '1510'), ('acme', 'default_creditor_account', '1600'), "
                  "('acme', 'rounding_account', '4990')");
    apitest::exec(pool, "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'rel-lev', 'Leverancier B.V.')");
}

// Books a draft as the upload proposed it: its journal, date, description and lines, each line's
// relation and invoice number where it names them.
api::Response book_as_proposed(api::Handler& handler, const ordered_json& draft, const std::string& issue_date) {
    ordered_json booking = {{"company_id", "acme"},
                            {"id", 0},
                            {"journal_id", draft["journal_id_suggestion"]},
                            {"description", draft["description"]},
                            {"period_number", std::stoi(issue_date.substr(5, 2))},
                            {"fiscal_year", std::stoi(issue_date.substr(0, 4))},
                            {"date", draft["date"]},
                            {"lines", ordered_json::array()}};
    for (const auto& line : draft["lines"]) {
        ordered_json booked_line = {{"line_nr", line["line_nr"]},      {"account_id", line["account_id"]},
                                    {"effective_date", draft["date"]}, {"description", line["description"]},
                                    {"amount", line["amount"]},        {"debit_credit", line["debit_credit"]}};
        if (line.contains("relation_id") && !line["relation_id"].is_null()) {
            booked_line["relation_id"] = line["relation_id"];
        }
        if (line.contains("invoice_ref")) booked_line["invoice_ref"] = line["invoice_ref"];
        booking["lines"].push_back(std::move(booked_line));
    }
    return call(handler, "POST", "/api/v1/journals/book?force=true", booking.dump());
}

// Each allowance and charge of the document is a line of its own on the rate it names, the
// rounding of the amount due goes to the rounding account and what was paid before is left out
// of the amount due as paid, so that every draft balances as its document does (PayableAmount =
// TaxInclusiveAmount - PrepaidAmount + PayableRoundingAmount) and books as proposed.
TEST(PeppolUpload, TheDraftBalancesAsTheDocumentDoesAndBooksAsProposed) {
    apitest::ApiFixture fixture;
    set_up_purchases(fixture.pool());
    api::Handler handler = fixture.handler();

    const std::string supplier = "Crediteur: Leverancier B.V.";
    const std::map<std::string, std::vector<std::string>> worked_out = {
        // 300.00 + 200.00 - 20.00 + 100.80 = 580.80
        {"an invoice with a document allowance",
         {"4300 D 300.00 @21 Bureau", "4300 D 200.00 @21 Kast", "4300 C 20.00 @21 Vaste klant",
          "1510 D 100.80 BTW voorbelasting", "1600 C 580.80 " + supplier}},
        // The lines' nets 560.00 (450.00 at 21 %, 110.00 at 9 %) and the VAT 100.20 against the
        // 640.20 due, once the allowance of 20.00 at 21 % is a line of its own:
        // 300.00 + 150.00 + 110.00 - 20.00 + 100.20 = 640.20.
        {"an invoice at two rates with a document allowance at one",
         {"4300 D 300.00 @21 Bureaustoel", "4300 D 150.00 @21 Lamp", "4300 D 110.00 @9 Vakboeken",
          "4300 C 20.00 @21 Vaste klant", "1510 D 100.20 BTW voorbelasting", "1600 C 640.20 " + supplier}},
        // 100.00 + 10.00 + 9.90 = 119.90
        {"an invoice with a document charge",
         {"4300 D 100.00 @9 Boeken", "4300 D 10.00 @9 Verzendkosten", "1510 D 9.90 BTW voorbelasting",
          "1600 C 119.90 " + supplier}},
        // 1000.00 + 210.00 = 300.00 + 910.00
        {"an invoice with a prepaid amount",
         {"4300 D 1000.00 @21 Verbouwing", "1510 D 210.00 BTW voorbelasting",
          "1600 C 300.00 Vooruitbetaald: Leverancier B.V.", "1600 C 910.00 " + supplier}},
        // 33.33 + 33.33 + 14.00 = 0.01 + 80.65
        {"an invoice rounded down to five cents",
         {"4300 D 33.33 @21 Koffie", "4300 D 33.33 @21 Thee", "1510 D 14.00 BTW voorbelasting", "4990 C 0.01 Afronding",
          "1600 C 80.65 " + supplier}},
        // 250.00 - 50.00 + 42.00 = 242.00, the sides turned
        {"a credit note with a document allowance",
         {"4300 C 250.00 @21 Retour stoelen", "4300 D 50.00 @21 Bonus", "1510 C 42.00 BTW voorbelasting",
          "1600 D 242.00 " + supplier}},
        // 80.00 + 20.00 + 21.00 = 121.00
        {"a credit note with a document charge",
         {"4300 C 80.00 @21 Retour lampen", "4300 C 20.00 @21 Vracht retour", "1510 C 21.00 BTW voorbelasting",
          "1600 D 121.00 " + supplier}},
        // 100.00 + 21.00 = 21.00 + 100.00
        {"a credit note with a prepaid amount",
         {"4300 C 100.00 @21 Retour printer", "1510 C 21.00 BTW voorbelasting",
          "1600 D 21.00 Vooruitbetaald: Leverancier B.V.", "1600 D 100.00 " + supplier}},
        // 10.01 + 2.10 + 0.04 = 12.15
        {"a credit note rounded up to five cents",
         {"4300 C 10.01 @21 Retour kabel", "1510 C 2.10 BTW voorbelasting", "4990 C 0.04 Afronding",
          "1600 D 12.15 " + supplier}},
    };
    std::size_t checked = 0;
    for (const auto& shape : ubl_shapes::shapes()) {
        SCOPED_TRACE(shape.name);
        const api::Response response = upload(handler, ubl_shapes::document(shape));
        ASSERT_EQ(response.status, 200) << response.body;
        const auto draft = ordered_json::parse(response.body)["draft"];
        std::vector<std::string> texts;
        core::Decimal debit;
        core::Decimal credit;
        for (const auto& line : draft["lines"]) {
            texts.push_back(draft_text(line));
            const auto amount = core::Decimal::parse(line["amount"].get<std::string>());
            ASSERT_TRUE(amount.has_value());
            EXPECT_FALSE(amount->is_negative());
            core::Decimal& side = line["debit_credit"] == "Debit" ? debit : credit;
            side = *side.checked_add(*amount);
        }
        if (const auto expected = worked_out.find(shape.name); expected != worked_out.end()) {
            EXPECT_EQ(texts, expected->second);
            ++checked;
        }
        EXPECT_EQ(debit, credit) << "the draft does not balance";

        const api::Response booked = book_as_proposed(handler, draft, shape.issue_date);
        EXPECT_EQ(booked.status, 200) << booked.body;
        EXPECT_TRUE(ordered_json::parse(booked.body).contains("id")) << booked.body;
    }
    EXPECT_EQ(checked, worked_out.size()) << "a worked-out draft names no shape";
}

// What was paid before the document settles the payment made then, which named no invoice: the
// invoice booked as proposed stays open for its amount due alone (1210.00 - 300.00), the credit
// note for what the supplier still owes (121.00 - 21.00).
TEST(PeppolUpload, APrepaidDocumentStaysOpenForItsAmountDue) {
    apitest::ApiFixture fixture;
    set_up_purchases(fixture.pool());
    api::Handler handler = fixture.handler();
    for (const auto& shape : ubl_shapes::shapes()) {
        if (!shape.name.ends_with("with a prepaid amount")) continue;
        SCOPED_TRACE(shape.name);
        const api::Response response = upload(handler, ubl_shapes::document(shape));
        ASSERT_EQ(response.status, 200) << response.body;
        const auto draft = ordered_json::parse(response.body)["draft"];
        // Both lines on the creditor name the supplier; only the amount due names the invoice.
        std::vector<std::string> creditor_lines;
        for (const auto& line : draft["lines"]) {
            if (line["account_id"] != "1600") continue;
            creditor_lines.push_back(line["amount"].get<std::string>() + " " + line.value("relation_id", "") + " " +
                                     line.value("invoice_ref", "-"));
        }
        EXPECT_EQ(creditor_lines,
                  (shape.credit_note ? std::vector<std::string>{"21.00 rel-lev -", "100.00 rel-lev CN-2024-0031"}
                                     : std::vector<std::string>{"300.00 rel-lev -", "910.00 rel-lev F-2024-0001"}));
        const api::Response booked = book_as_proposed(handler, draft, shape.issue_date);
        ASSERT_EQ(booked.status, 200) << booked.body;
    }
    const api::Response open = call(handler, "GET", "/api/v1/bank/open-items?company_id=acme&kind=creditor");
    ASSERT_EQ(open.status, 200) << open.body;
    const auto answer = ordered_json::parse(open.body);
    std::vector<std::string> items;
    for (const auto& item : answer["items"]) {
        items.push_back(item["relation_id"].get<std::string>() + " " + item["invoice_ref"].get<std::string>() + " " +
                        item["open_amount"].get<std::string>());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"rel-lev CN-2024-0031 -100.00", "rel-lev F-2024-0001 910.00"}));
}

TEST(PeppolUpload, TheTwentyFirstUploadOfACallerWithinFiveMinutesIsRefused) {
    apitest::ApiFixture fixture;
    api::Handler handler = fixture.handler();
    const std::string document = ubl_shapes::document(ubl_shapes::shapes().front());
    // A caller turned away before the handler is not counted.
    EXPECT_EQ(upload(handler, document, "sess-reader").status, 403);
    for (int i = 0; i < 20; ++i) {
        // Failing uploads count as well: every other one is unreadable.
        const api::Response answer = upload(handler, i % 2 ? document : "<kapot", "sess-clerk");
        ASSERT_EQ(answer.status, i % 2 ? 200 : 400) << i << answer.body;
    }
    const api::Response refused = upload(handler, document);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(ordered_json::parse(refused.body)["error"], "error.peppol.rate_limited");
    // Another caller has its own count.
    fixture.add_member("u_admin", "acme", "Admin");
    EXPECT_EQ(upload(handler, document, "sess-admin").status, 200);
}

TEST(PeppolUpload, ABodyBeyondTwoMebibytesIsNotRead) {
    apitest::ApiFixture fixture;
    api::Handler handler = fixture.handler();
    const std::string fits = ubl_shapes::document(ubl_shapes::shapes().front());
    // Padding inside a comment keeps the document readable when it is read at all.
    const std::size_t framing = 200;  // more than the multipart framing around the document
    std::string large = fits;
    large.insert(large.find("<Invoice"),
                 "<!--" + std::string(routes::peppol::upload_body_limit - fits.size() - framing, 'x') + "-->");
    const api::Response near = upload(handler, large);
    EXPECT_EQ(near.status, 200) << near.body.substr(0, 200);
    large.insert(large.find("<Invoice"), "<!--" + std::string(framing, 'x') + "-->");
    const api::Response over = upload(handler, large);
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(ordered_json::parse(over.body)["error"], "multipart: Error parsing `multipart/form-data` request");
}

TEST(UblExport, FileNamesKeepLettersDigitsAndHyphensOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INV-2024-000042", "invoice-INV-2024-000042.xml"},
        {"2024/001", "invoice-2024_001.xml"},
        {"", "invoice-.xml"},
        {"F\xC3\xA9 \xE2\x82\xAC.1", "invoice-F____1.xml"},  // one "_" per character, whatever its bytes
        {"a\"b\r\n", "invoice-a_b__.xml"},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(routes::ubl::invoice_file_name(number), name) << number;
}

api::Response call(api::Handler& handler, std::string method, std::string target, std::string body) {
    std::vector<std::pair<std::string, std::string>> headers = {{"x-session-id", "sess-admin"}};
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    return handler(request);
}

TEST(UblExport, InvoicesOfSalesBookingsValidateAndPreviewAsTheyDownload) {
    apitest::ApiFixture fixture;
    auto& pool = fixture.pool();
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                  "('default', '1300', 'Debiteuren', 'Balance'), ('default', '1500', 'Btw', 'Balance'), "
                  "('default', '8000', 'Omzet', 'ProfitLoss')");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
                  "('default', 'VRK', 'Verkoop', 'Sales')");
    apitest::exec(pool,
                  "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
                  "('default', 'H', 'Hoog', '21', '1500')");
    apitest::exec(pool,
                  "INSERT INTO relations (company_id, id, name, tax_ident, email, street_address_street) VALUES "
                  "('default', 'R1', 'Klant <&> \"Zn\"', '', 'a@b.example', '')");
    apitest::exec(pool, "INSERT INTO settings (company_id, key, value) VALUES ('default', 'company_iban', ' NL91 ')");
    api::Handler handler = fixture.handler();

    struct Sale {
        const char* what;
        const char* description;
        const char* currency;
        const char* receivable;
        const char* revenue;
        const char* vat;
        bool customer;
        const char* percent;  // as the invoice states it
        // Amounts the line holds as stored, where they differ from what was booked: the writer
        // refuses a third decimal in euros, but books of older imports may hold one.
        const char* stored_revenue = nullptr;
        const char* stored_vat = nullptr;
    };
    const std::vector<Sale> sales = {
        {"a plain sale to a customer", "Advies", "", "121.00", "100.00", "21.00", true, "21.00"},
        {"a sale without VAT or customer", "", "", "100.00", "100.00", "0", false, "0.00"},
        // 21 % of 0.01 is no cent: the code's rate does not give the VAT booked, which is all the
        // invoice can go by.
        {"a dollar sale with control characters in its description", "Kosten \\u0001 \\u001f \\ufffe & <meer>", "USD",
         "0.02", "0.01", "0.01", true, "100.00"},
        {"a sale whose cents do not add up unrounded", "Afronding", "", "121.01", "100.00", "21.01", true, "21.00",
         "100.005", "21.005"},
        // 0.02 of VAT on 0.10 is 20 %, but the code that booked it is at 21 %.
        {"a sale of ten cents at 21 %", "Tien cent", "", "0.12", "0.10", "0.02", true, "21.00"},
    };
    for (std::size_t i = 0; i < sales.size(); ++i) {
        const Sale& s = sales[i];
        SCOPED_TRACE(s.what);
        const std::string relation = s.customer ? R"(,"relation_id":"R1")" : "";
        const std::string currency =
            *s.currency ? std::string(R"(,"currency":")") + s.currency + R"(","exchange_rate":"0.9")" : "";
        std::string body =
            std::string(R"({"company_id":"default","id":0,"journal_id":"VRK","description":")") + s.description +
            R"(","period_number":)" + std::to_string(i + 1) + R"(,"fiscal_year":2024,"date":"2024-0)" +
            std::to_string(i + 1) + R"(-10")" + currency +
            R"(,"lines":[{"line_nr":1,"account_id":"1300","effective_date":"2024-01-10","description":"","amount":")" +
            s.receivable + R"(","debit_credit":"Debit")" + relation +
            R"(},{"line_nr":2,"account_id":"8000","effective_date":"2024-01-10","description":"","amount":")" +
            s.revenue + R"(","debit_credit":"Credit"}],"force":true})";
        if (std::string_view(s.vat) != "0") {
            body.insert(
                body.rfind("}]"),
                std::string(
                    R"(},{"line_nr":3,"account_id":"1500","effective_date":"2024-01-10","description":"","amount":")") +
                    s.vat + R"(","debit_credit":"Credit")");
        }
        const api::Response booked = call(handler, "POST", "/api/v1/journals/book", body);
        ASSERT_EQ(booked.status, 200) << booked.body;
        const auto id = ordered_json::parse(booked.body)["id"].get<std::int64_t>();
        if (s.stored_revenue != nullptr) {
            apitest::exec(pool,
                          "UPDATE transaction_lines SET amount = CASE line_nr WHEN 2 THEN ?2 ELSE ?3 END WHERE "
                          "transaction_id = ?1 AND line_nr IN (2, 3)",
                          id, std::string(s.stored_revenue), std::string(s.stored_vat));
        }

        const api::Response download = call(handler, "GET", "/api/v1/ubl?id=" + std::to_string(id));
        ASSERT_EQ(download.status, 200) << download.body;
        const api::Response preview = call(handler, "GET", "/api/v1/ubl/preview?id=" + std::to_string(id));
        ASSERT_EQ(preview.status, 200) << preview.body;
        const auto shown = ordered_json::parse(preview.body);
        EXPECT_EQ(shown["xml"], download.body);
        EXPECT_EQ(shown["size_bytes"], download.body.size());
        EXPECT_EQ(download.headers.get("content-disposition").value_or(""),
                  "attachment; filename=\"" + shown["filename"].get<std::string>() + "\"");
        const std::string percent = std::string("<cbc:Percent>") + s.percent + "</cbc:Percent>";
        const auto first = download.body.find(percent);
        EXPECT_NE(first, std::string::npos) << download.body;
        EXPECT_NE(download.body.find(percent, first + 1), std::string::npos);  // the subtotal's and the line's
        EXPECT_EQ(ubl_shapes::schema_problems(download.body), "");
    }
}

}  // namespace
