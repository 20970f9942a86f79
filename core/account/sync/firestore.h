#pragma once
// The cloud document store's REST requests (Firestore v1): list a collection, get, patch and
// delete a document, and a commit that creates a document stamped with the server's time
// only when it does not exist yet. Also the typed field values documents carry.
//
// Paths are relative to the store's root. A path built from ids that come from outside
// (an account id, a computer id) goes through firestore::document_path, which encodes
// each such segment so that no "/", "?" or "#" in it can reach another document.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/quic/types.h"

namespace sk::account {

struct FirestoreError {
  enum class Kind : std::uint8_t { Unauthenticated, Denied, Http };
  Kind kind = Kind::Http;
  std::string text;

  // "the sign-in was not accepted: {}" for Unauthenticated, else the text alone.
  std::string display() const;
  Error to_error() const { return Error(display()); }
  friend bool operator==(const FirestoreError&, const FirestoreError&) = default;
};

// The error kinds tell callers apart a refused sign-in from any other failure.
template <typename T>
using FirestoreResult = quic::Expected<T, FirestoreError>;
using FirestoreStatus = FirestoreResult<std::monostate>;

// Every document of a collection, page after page (100 a page).
asio::awaitable<FirestoreResult<std::vector<json::Value>>> firestore_list(DocumentStore store, std::string collection,
                                                                         std::string id_token);
// The document, or none when it does not exist.
asio::awaitable<FirestoreResult<std::optional<json::Value>>> firestore_get(DocumentStore store, std::string path,
                                                                          std::string id_token);
// Writes the document with exactly these fields (a field map).
asio::awaitable<FirestoreStatus> firestore_patch(DocumentStore store, std::string path, json::Value fields,
                                                 std::string id_token);
// A document already gone counts as deleted.
asio::awaitable<FirestoreStatus> firestore_delete(DocumentStore store, std::string path, std::string id_token);
// Creates the document holding only `field_path`, set to the request's time by the service,
// when it does not exist yet: true when written, false when it was there.
asio::awaitable<FirestoreResult<bool>> firestore_commit(DocumentStore store, std::string path, std::string field_path,
                                                        std::string id_token);

// The URL of one listing page.
std::string firestore_list_url(const DocumentStore& store, std::string_view collection,
                               std::optional<std::string_view> page_token);

namespace firestore {

// A relative path from its segments, each percent-encoded; an empty, "." or ".." segment
// is refused, since it would name another document once the URL is read.
Result<std::string> document_path(std::initializer_list<std::string_view> segments);

// Field map builders: the map (made an object when it is not one) with the field put in.
json::Value& string_value(json::Value& fields, std::string_view name, std::string value);
json::Value& integer_value(json::Value& fields, std::string_view name, std::int64_t value);
json::Value& double_value(json::Value& fields, std::string_view name, double value);  // null when not finite
json::Value& boolean_value(json::Value& fields, std::string_view name, bool value);

// {"fields": fields} as compact JSON text.
std::string document_body(const json::Value& fields);

// The document's id: its name after the last "/"; empty without a text name.
std::string doc_name_field(const json::Value& document);

std::optional<std::string> string_field(const json::Value& document, std::string_view name);
std::optional<std::uint64_t> integer_field(const json::Value& document, std::string_view name);
std::optional<double> number_field(const json::Value& document, std::string_view name);
// The JSON boolean of a booleanValue, else none.
std::optional<bool> boolean_field(const json::Value& document, std::string_view name);

// "YYYY-MM-DDTHH:MM:SS[.fff...]Z" as milliseconds since 1970, else none.
std::optional<std::uint64_t> parse_timestamp(std::string_view text);

}  // namespace firestore
}  // namespace sk::account
