/*
 * Checks the JSON form of Message from outside, through encode_message and decode_message_json.
 * Table tests send a text through reread, which decodes it and encodes it again, or through
 * error_of, which yields the refusal, so the expected strings pin the format down to member order,
 * number spelling and error column. Others start from Message values to fix what is written, and
 * the last one takes generated messages of every variant through both directions. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/protocol/generate_test.h"
#include "core/protocol/json.h"
#include "core/protocol/message.h"

namespace sk::protocol {
namespace {

// Reads the text and writes the message back.
std::string reread(std::string_view text) {
  // Reading and writing are checked together, since the output shows both what the reader filled
  // in and what the writer left out. A refusal becomes a text too, so the comparison fails with
  // the reason in view.
  auto m = decode_message_json(text);
  if (!m) return "error: " + m.error().message();
  return encode_message(*m);
}

// The counterpart of reread for input that must fail. Input that is accepted by mistake comes back
// as "read as" plus its JSON, which matches no expected error and shows what was understood.
std::string error_of(std::string_view text) {
  auto m = decode_message_json(text);
  return m ? "read as " + encode_message(*m) : m.error().message();
}

// Different spellings of one message must all end in the single form the encoder writes: objects
// with members in any order, arrays in table order, or a null after a tag without payload. For
// example {"Enter":[10.5,20]} comes back as an object, and 20 is spelled 20.0 because y is a
// floating-point member.
TEST(MessageJson, ReadsAndWritesBackInTheFixedForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The cases also fix which odd values are repaired instead of refused. Unknown button, key and
  // format names turn into Unknown. A roster relay that starts with ftp turns into null, while
  // HTTPS in capitals is kept as spelled. Window texts are trimmed, a tab inside becomes a space,
  // and an app name of 250 letters is cut to 200. Defaults are not treated alike on output: a
  // roster entry's since is left out at 0, but seq and when_ms are written at 0.
  const Case cases[] = {
      {R"("Leave")", R"("Leave")"},
      {R"( {"Leave" : null} )", R"("Leave")"},
      {"{\"InputRequest\":null}\n", R"("InputRequest")"},
      {R"("CheckForUpdate")", R"("CheckForUpdate")"},
      {R"({"CheckForUpdate":null})", R"("CheckForUpdate")"},
      {R"({"Ping":18446744073709551615})", R"({"Ping":18446744073709551615})"},
      {R"({"TerminalInFront":true})", R"({"TerminalInFront":true})"},
      {R"({"Unpaired":"abc"})", R"({"Unpaired":"abc"})"},
      // Pointer and keyboard.
      {R"({"Enter":{"x":10.5,"y":20.0}})", R"({"Enter":{"x":10.5,"y":20.0}})"},
      {R"({"Enter":[10.5,20]})", R"({"Enter":{"x":10.5,"y":20.0}})"},
      {R"({"Enter":{"x":1.0,"y":2.0,"locks":null}})", R"({"Enter":{"x":1.0,"y":2.0}})"},
      {R"({"Enter":{"x":1.0,"y":2.0,"locks":{}}})", R"({"Enter":{"x":1.0,"y":2.0,"locks":{}}})"},
      {R"({"Enter":{"shape":3,"locks":{"num":false,"caps":true},"y":2,"x":1}})",
       R"({"Enter":{"x":1.0,"y":2.0,"locks":{"caps":true,"num":false},"shape":3}})"},
      {R"({"MouseMove":{"x":1,"y":2}})", R"({"MouseMove":{"x":1.0,"y":2.0,"seq":0}})"},
      {R"({"MouseRelMove":{"dx":1.0,"dy":-1.0}})", R"({"MouseRelMove":{"dx":1.0,"dy":-1.0,"seq":0}})"},
      {R"({"MouseButton":{"button":"left","down":true}})", R"({"MouseButton":{"button":"Unknown","down":true}})"},
      {R"({"MouseButton":["Back",false]})", R"({"MouseButton":{"button":"Back","down":false}})"},
      {R"({"MouseWheel":{"dx":0,"dy":0.1}})", R"({"MouseWheel":{"dx":0.0,"dy":0.1}})"},
      {R"({"Key":{"code":"KeyA","down":true,"text":null}})", R"({"Key":{"code":"KeyA","down":true}})"},
      {R"({"Key":["NoSuchKey",false,"x"]})", R"({"Key":{"code":"Unknown","down":false,"text":"x"}})"},
      {R"({"Desk":{"showing":"lock_screen"}})", R"({"Desk":{"showing":"lock_screen"}})"},
      {R"({"Desk":{"showing":{"prompt":null}}})", R"({"Desk":{"showing":"prompt"}})"},
      {R"({"SecureInput":{}})", R"({"SecureInput":{"app":null}})"},
      // Handshake, trust and paths.
      {R"({"Auth":{}})", R"({"Auth":{"request":false}})"},
      {R"({"Auth":[]})", R"({"Auth":{"request":false}})"},
      {R"({"Ready":{"roster":[]}})", R"({"Ready":{"roster":[]}})"},
      {R"({"Roster":[{"id":"a","name":"b","since":5}]})", R"({"Roster":[{"id":"a","name":"b","relay":null,"since":5}]})"},
      {R"({"Roster":[["a","b",null,0]]})", R"({"Roster":[{"id":"a","name":"b","relay":null}]})"},
      {R"({"Roster":[["a","b","ftp://relay.example.net"]]})", R"({"Roster":[{"id":"a","name":"b","relay":null}]})"},
      {R"({"Roster":[["a","b","HTTPS://Relay.example.net"]]})",
       R"({"Roster":[{"id":"a","name":"b","relay":"HTTPS://Relay.example.net"}]})"},
      {R"({"Forgotten":[["a",5]]})", R"({"Forgotten":[{"id":"a","at":5}]})"},
      {R"({"Paths":{}})", R"({"Paths":{"links":[]}})"},
      {R"({"Paths":[]})", R"({"Paths":{"links":[]}})"},
      {R"({"Paths":[null,[{"id":"x","rtt_ms":12}],"y"]})",
       R"({"Paths":{"links":[{"id":"x","rtt_ms":12}],"internet_via":"y"}})"},
      {R"({"Paths":{"links":[["x"],["y",null,7]]}})", R"({"Paths":{"links":[{"id":"x"},{"id":"y","rtt_ms":7}]}})"},
      {R"({"Paths":{"links":[["x",false,null]],"watched_by":["p","q"]}})",
       R"({"Paths":{"links":[{"id":"x","direct":false}],"watched_by":["p","q"]}})"},
      // Clipboard and files.
      {R"({"ClipboardOffer":{"seq":1,"items":[]}})", R"({"ClipboardOffer":{"seq":1,"items":[]}})"},
      {R"({"FileOffer":{"seq":3,"items":[{"File":{"name":"a","len":1,"hash":"h"}},{"File":["b",2,"h","d/e"]}]}})",
       R"({"FileOffer":{"seq":3,"items":[{"File":{"name":"a","len":1,"hash":"h"}},{"File":{"name":"b","len":2,"hash":"h","folder":"d/e"}}]}})"},
      {R"({"ClipboardOffer":[7,[{"Image":["GIF",1,2,3,"h"]},{"Image":{"format":"png","width":1,"height":1,"len":0,"hash":""}}]]})",
       R"({"ClipboardOffer":{"seq":7,"items":[{"Image":{"format":"Unknown","width":1,"height":2,"len":3,"hash":"h"}},{"Image":{"format":"Unknown","width":1,"height":1,"len":0,"hash":""}}]}})"},
      {R"({"ClipboardOffer":[7,[{"Rich":["Markdown",1,"h"]},{"Rich":["html",1,"h"]},{"Rich":[{"Html":null},1,"h"]}]]})",
       R"({"ClipboardOffer":{"seq":7,"items":[{"Rich":{"format":"Unknown","len":1,"hash":"h"}},{"Rich":{"format":"Unknown","len":1,"hash":"h"}},{"Rich":{"format":"Html","len":1,"hash":"h"}}]}})"},
      {R"({"ClipboardCancel":{"seq":9,"item":1,"reason":"r","from_sender":null}})",
       R"({"ClipboardCancel":{"seq":9,"item":1,"reason":"r"}})"},
      {R"({"FileCancel":[9,1,"r",false]})", R"({"FileCancel":{"seq":9,"item":1,"reason":"r","from_sender":false}})"},
      {R"({"ClipboardCancel":[9,65535,""]})", R"({"ClipboardCancel":{"seq":9,"item":65535,"reason":""}})"},
      {R"({"FileResume":{"seq":3,"item":0,"from":0,"hash":"h"}})", R"({"FileResume":{"seq":3,"item":0,"from":0,"hash":"h"}})"},
      // Screens.
      {R"({"MirrorRequest":{"monitor":0,"max_width":1920,"max_height":1080,"max_fps":60}})",
       R"({"MirrorRequest":{"monitor":0,"max_width":1920,"max_height":1080,"max_fps":60,"codecs":[]}})"},
      {R"({"MirrorRequest":[0,1920,1080,60]})",
       R"({"MirrorRequest":{"monitor":0,"max_width":1920,"max_height":1080,"max_fps":60,"codecs":[]}})"},
      {R"({"MirrorStarted":{"monitor":1,"width":2,"height":3,"fps":4,"codec":"h264","relayed":true}})",
       R"({"MirrorStarted":{"monitor":1,"width":2,"height":3,"fps":4,"codec":"h264","relayed":true}})"},
      {R"({"MirrorStarted":[1,2,3,4,"h264",false]})", R"({"MirrorStarted":{"monitor":1,"width":2,"height":3,"fps":4,"codec":"h264"}})"},
      {R"({"MirrorPointer":{"monitor":2}})", R"({"MirrorPointer":{"monitor":2,"seq":0}})"},
      {R"({"MirrorPointer":{"monitor":2,"at":null}})", R"({"MirrorPointer":{"monitor":2,"seq":0}})"},
      {R"({"MirrorPointer":[2]})", R"({"MirrorPointer":{"monitor":2,"seq":0}})"},
      {R"({"MirrorPointer":{"monitor":1,"at":[812,403.5]}})", R"({"MirrorPointer":{"monitor":1,"at":{"x":812.0,"y":403.5},"seq":0}})"},
      {R"({"MirrorStop":{"monitor":0,"reason":"Not watching.","from_source":false}})",
       R"({"MirrorStop":{"monitor":0,"reason":"Not watching.","from_source":false}})"},
      {R"({"MirrorTiming":{"monitor":0,"bitrate_kbps":0,"fps":0}})", R"({"MirrorTiming":{"monitor":0,"bitrate_kbps":0,"fps":0}})"},
      {R"({"MirrorTiming":[1,4,null,6000,30]})", R"({"MirrorTiming":{"monitor":1,"capture_ms":4,"bitrate_kbps":6000,"fps":30}})"},
      {R"({"ExtendRequest":[1920,1080,0,150]})", R"({"ExtendRequest":{"width":1920,"height":1080,"dpi":0,"scale":150}})"},
      {R"({"ExtendInvite":null})", R"("ExtendInvite")"},
      {R"({"PrivacyState":{"on":false,"reason":null}})", R"({"PrivacyState":{"on":false}})"},
      {R"({"Laser":{"x":1,"y":2,"on":true}})", R"({"Laser":{"x":1.0,"y":2.0,"on":true}})"},
      // Windows and notifications.
      {R"({"Windows":{"windows":[]}})", R"({"Windows":{"windows":[]}})"},
      {R"({"Windows":{"windows":[{"id":1,"app":"x"}],"reason":null,"icons":[]}})",
       R"({"Windows":{"windows":[{"id":1,"app":"x","title":""}]}})"},
      {R"({"Windows":{"windows":[[1,"  x  ","a\tb",true,false,null]]}})",
       R"({"Windows":{"windows":[{"id":1,"app":"x","title":"a b","minimized":true}]}})"},
      {R"({"Windows":{"windows":[{"id":2,"app":"y","title":" \u0001 ","icon":"i"}],"icons":[{"name":"i","png":"AA=="}]}})",
       R"({"Windows":{"windows":[{"id":2,"app":"y","title":"","icon":"i"}],"icons":[{"name":"i","png":"AA=="}]}})"},
      {R"({"Windows":{"windows":[{"id":3,"app":")" + std::string(250, 'a') + R"(","icon":null}]}})",
       R"({"Windows":{"windows":[{"id":3,"app":")" + std::string(200, 'a') + R"(","title":""}]}})"},
      {R"({"Notification":{"key":"k","app":"a","title":"t","body":"b"}})",
       R"({"Notification":{"key":"k","app":"a","title":"t","body":"b","when_ms":0,"can_reply":false}})"},
      {R"({"Notification":{"key":"k","app":"a","title":"t","body":"b","icon":null}})",
       R"({"Notification":{"key":"k","app":"a","title":"t","body":"b","when_ms":0,"can_reply":false}})"},
      {R"({"NotificationIcon":{"key":"k","png":""}})", R"({"NotificationIcon":{"key":"k","png":""}})"},
      {R"({"Wake":{"target":""}})", R"({"Wake":{"target":""}})"},
      {R"("WindowsRequest")", R"("WindowsRequest")"},
      // Unknown keys are skipped with their values, however nested.
      {R"({"Ring":{"newer":{"a":[1,{"b":[[]]}],"c":"d"},"on":true,"more":null}})", R"({"Ring":{"on":true}})"},
      // White space between all tokens.
      {" { \"Ring\" : { \"on\" : true } } \n ", R"({"Ring":{"on":true}})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all broken cases, and the
  // streamed input tells them apart.
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

// The error texts are compared whole, position included. Columns count from 1, with 0 for empty
// input. A container of the wrong type is reported at its opening character: in
// {"ExtendInvite":{}} the inner brace is column 17. A missing member or a short array is reported
// at the closing one, so {"Ring":{}} fails at column 10. A number is reported at its last digit,
// so {"Ping":-1} fails at column 10 as well.
TEST(MessageJson, RefusesWithTheReaderTexts) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Builds the list that an unknown tag is answered with, the names in backticks joined by commas.
  // Taking them from kMessageNames keeps the expected text in step when a variant is added.
  std::string names;
  for (auto n : kMessageNames) names += (names.empty() ? "`" : ", `") + std::string(n) + "`";
  // The explicit length in the second case matters: without it the string would end at the zero
  // byte and repeat the empty case. For short arrays the length is the first slot with neither a
  // value nor a default, and the total counts the optional fields too, so Enter with [10.5] gives
  // length 1 of 4. A fifth value for Enter is refused as trailing characters instead. Integers out
  // of range are an "invalid value", while 1.5 for a u16 is an "invalid type".
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string("\0", 1), "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"Leave" null})", "expected `:` at line 1 column 10"},
      {R"("Enter")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("Ping")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("TerminalInFront")", "invalid type: unit variant, expected newtype variant at line 1 column 17"},
      {R"({"Leave":0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
      {R"({"ExtendInvite":{}})", "invalid type: map, expected unit at line 1 column 17"},
      {R"({"Ping":1,"Pong":2})", "expected value at line 1 column 10"},
      {R"({"Nope":1})", "unknown variant `Nope`, expected one of " + names + " at line 1 column 7"},
      {R"({"MirrorTiming":[7]})",
       "invalid length 3, expected struct variant Message::MirrorTiming with 5 elements at line 1 column 19"},
      {R"({"Enter":[10.5]})", "invalid length 1, expected struct variant Message::Enter with 4 elements at line 1 column 15"},
      {R"({"Enter":[1,2,null,0,5]})", "trailing characters at line 1 column 22"},
      {R"({"Enter":"x"})", "invalid type: string \"x\", expected struct variant Message::Enter at line 1 column 12"},
      {R"({"Ring":{"on":true}} {"Ring":{"on":true}})", "trailing characters at line 1 column 22"},
      {R"({"ClipboardRequest":{"seq":1,"item":65536}})", "invalid value: integer `65536`, expected u16 at line 1 column 41"},
      {R"({"ClipboardRequest":{"seq":1,"item":-1}})", "invalid value: integer `-1`, expected u16 at line 1 column 38"},
      {R"({"ClipboardRequest":{"seq":1,"item":1.5}})", "invalid type: floating point `1.5`, expected u16 at line 1 column 39"},
      {R"({"Ping":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"({"MouseButton":["Left"]})", "invalid length 1, expected struct variant Message::MouseButton with 2 elements at line 1 column 23"},
      {R"({"Desk":{}})", "missing field `showing` at line 1 column 10"},
      {R"({"Desk":{"showing":"Desktop"}})",
       "unknown variant `Desktop`, expected one of `desktop`, `lock_screen`, `prompt` at line 1 column 28"},
      {R"({"SecureInput":[]})", "invalid length 0, expected struct variant Message::SecureInput with 1 element at line 1 column 17"},
      {R"({"TerminalInFront":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"Ready":{}})", "missing field `roster` at line 1 column 11"},
      {R"({"Ready":[]})", "invalid length 0, expected struct variant Message::Ready with 1 element at line 1 column 11"},
      {R"({"Rejected":[]})", "invalid length 0, expected struct variant Message::Rejected with 1 element at line 1 column 14"},
      {R"({"Auth":{"request":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"Roster":[["a"]]})", "invalid length 1, expected struct RosterEntry with 4 elements at line 1 column 16"},
      {R"({"Roster":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"Forgotten":[{"id":"a"}]})", "missing field `at` at line 1 column 24"},
      {R"({"Forgotten":[["a"]]})", "invalid length 1, expected struct Forgotten with 2 elements at line 1 column 19"},
      {R"({"Paths":{"links":[[]]}})", "invalid length 0, expected struct PathLink with 3 elements at line 1 column 21"},
      {R"({"FileOffer":{"seq":1,"items":["File"]}})",
       "invalid type: unit variant, expected struct variant at line 1 column 37"},
      {R"({"FileOffer":{"seq":1,"items":[{"Video":{}}]}})",
       "unknown variant `Video`, expected one of `Image`, `File`, `Rich` at line 1 column 39"},
      {R"({"FileOffer":{"seq":1,"items":[{"File":["a",1]}]}})",
       "invalid length 2, expected struct variant ClipItem::File with 4 elements at line 1 column 46"},
      {R"({"ClipboardCancel":[1,2]})",
       "invalid length 2, expected struct variant Message::ClipboardCancel with 4 elements at line 1 column 24"},
      {R"({"MirrorRequest":[0,1920,1080]})",
       "invalid length 3, expected struct variant Message::MirrorRequest with 6 elements at line 1 column 30"},
      {R"({"MirrorRequest":[0,1,1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 27"},
      {R"({"MirrorRequest":[0,1,1,1,[1]]})", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"MirrorStop":{"monitor":0}})", "missing field `reason` at line 1 column 27"},
      {R"({"MirrorStarted":[1,2,3,4,"h",null]})", "invalid type: null, expected a boolean at line 1 column 34"},
      {R"({"MirrorPointer":{"monitor":1,"at":{"y":1}}})", "missing field `x` at line 1 column 42"},
      {R"({"MirrorPointer":{"monitor":1,"at":[1]}})", "invalid length 1, expected struct Point with 2 elements at line 1 column 38"},
      {R"({"MirrorPointer":{"monitor":1,"at":{"x":null,"y":1}}})", "invalid type: null, expected f64 at line 1 column 44"},
      {R"({"MirrorPointer":{"monitor":1,"at":[1,null]}})", "invalid type: null, expected f64 at line 1 column 42"},
      {R"({"PrivacyState":{"reason":"x"}})", "missing field `on` at line 1 column 30"},
      {R"({"Ring":{}})", "missing field `on` at line 1 column 10"},
      {R"({"Ring":{"on":true,"on":false}})", "duplicate field `on` at line 1 column 23"},
      {R"({"Windows":{"windows":{}}})", "invalid type: map, expected a sequence at line 1 column 23"},
      {R"({"Windows":{"windows":[{"id":"1","app":"a"}]}})", "invalid type: string \"1\", expected u64 at line 1 column 32"},
      {R"({"Notification":{"key":"k","app":"a","title":"t","body":"b","when_ms":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 73"},
      {R"({"NotificationIcon":{"key":"k","png":"AA"}})", "invalid length at 0 at line 1 column 41"},
      {R"({"NotificationIcon":{"key":"k","png":"AB=="}})", "non-zero trailing bits at 1 at line 1 column 43"},
      {R"({"NotificationIcon":{"key":"k","png":"A-=="}})", "invalid symbol at 1 at line 1 column 43"},
      {R"({"NotificationIcon":{"key":"k","png":5}})", "invalid type: integer `5`, expected a string at line 1 column 38"},
      {R"({"Clipboard":"a)", "EOF while parsing a string at line 1 column 15"},
      {"{\"Clipboard\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.error) << c.in;
}

// The sender chooses the nesting depth, so a reader that used a stack frame per level could be
// made to run out of stack. A typed field has to refuse at the first bracket, while the value of
// an unknown key must be skipped to its end to reach the members behind it.
TEST(MessageJson, DeepNestingFailsInFieldsAndIsSkippedInUnknownKeys) {
  // Opens and closes the same number of brackets: nested(2) is [[]], and the 200000 levels below
  // make 400000 characters.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The text before the nested value takes 13 characters, so column 14 is its first bracket: the
  // refusal comes before the rest is looked at.
  EXPECT_EQ(error_of(R"({"Clipboard":)" + nested(200000) + "}"),
            "invalid type: sequence, expected a string at line 1 column 14");
  // on is required and stands after the nested value, so reading it as true proves that the skip
  // ended at the matching bracket.
  EXPECT_EQ(reread(R"({"Ring":{"x":)" + nested(200000) + R"(,"on":true}})"), R"({"Ring":{"on":true}})");
}

TEST(MessageJson, WritesFloatsByTheirWidthAndNonFiniteAsNull) {
  // Both members are floats. Widened to double first, 0.1f would print as 0.10000000149011612, so
  // the writer must pick its digits by the float's own width.
  EXPECT_EQ(encode_message(Message::MouseWheel{0.1f, -3.0f}), R"({"MouseWheel":{"dx":0.1,"dy":-3.0}})");
  std::string laser = encode_message(Message::Laser{std::nan(""), 2, true});
  EXPECT_EQ(laser, R"({"Laser":{"x":null,"y":2.0,"on":true}})");
  // What the encoder wrote for NaN is refused on reading, so it can't quietly turn into 0. Column
  // 18 is the last letter of null.
  EXPECT_EQ(error_of(laser), "invalid type: null, expected f64 at line 1 column 18");
  // The last value, a shape of 0, is the default and must not appear in the text.
  std::string move = encode_message(Message::MouseMove{1.5, -2.25, 7, 0});
  EXPECT_EQ(move, R"({"MouseMove":{"x":1.5,"y":-2.25,"seq":7}})");
}

TEST(MessageJson, EscapesTextsAndReadsThemBack) {
  Message m = Message::Clipboard{"say \"hi\"\\\tcaf\xc3\xa9\n\x01"};
  std::string text = encode_message(m);
  EXPECT_EQ(text, "{\"Clipboard\":\"say \\\"hi\\\"\\\\\\tcaf\xc3\xa9\\n\\u0001\"}");
  EXPECT_EQ(*decode_message_json(text), m);
  // Longer than the 128 bytes encode_message reserves, and it must come back uncut, unlike a
  // window's app name, which is limited to 200 characters.
  Message reason = Message::Rejected{std::string(1000, 'r')};
  EXPECT_EQ(*decode_message_json(encode_message(reason)), reason);
}

// A roster name is cleaned while it is read. The zero-width space U+200B is dropped, the tab
// becomes a space, and the result is cut to 64 characters: "ab c" takes 4, which leaves room for
// 60 of the 70 letters x.
TEST(MessageJson, CleansRosterNames) {
  std::string name = "\xe2\x80\x8b" "ab\tc" + std::string(70, 'x');
  // The special characters are given as JSON escapes, because a raw tab would be refused by the
  // string reader before the name could be cleaned.
  auto m = decode_message_json(R"({"Roster":[{"id":"a","name":")" + std::string("\\u200bab\\tc") +
                               std::string(70, 'x') + R"("}]})");
  ASSERT_TRUE(m) << m.error().message();
  const auto& entry = m->get<Message::Roster>()->value.at(0);
  EXPECT_EQ(entry.name, "ab c" + std::string(60, 'x'));
}

// Checks the writer alone, on values built in code, so that a mistake the reader happens to undo
// can't hide here.
TEST(MessageJson, WritesTheDocumentedExamples) {
  // Several cases turn on what is left out. The empty third value of MirrorTiming drops send_ms,
  // and a false relayed is dropped from MirrorStarted, but a false from_sender stays in
  // ClipboardCancel because it is an optional that has been set. The roster entry drops a since of
  // 0 yet writes its empty relay as null.
  const std::pair<Message, std::string> cases[] = {
      {Message::MirrorRequest{1, 2560, 1440, 30, {"hevc", "h264"}, 200},
       R"({"MirrorRequest":{"monitor":1,"max_width":2560,"max_height":1440,"max_fps":30,"codecs":["hevc","h264"],"detail":200}})"},
      {Message::MirrorStarted{1, 2560, 1440, 30, "h264", false},
       R"({"MirrorStarted":{"monitor":1,"width":2560,"height":1440,"fps":30,"codec":"h264"}})"},
      {Message::MirrorPointer{1, Point{812.0, 403.5}, 0}, R"({"MirrorPointer":{"monitor":1,"at":{"x":812.0,"y":403.5},"seq":0}})"},
      {Message::MirrorTiming{1, 4, std::nullopt, 6000, 30}, R"({"MirrorTiming":{"monitor":1,"capture_ms":4,"bitrate_kbps":6000,"fps":30}})"},
      {Message::ExtendRequest{1920, 1080, 96, 100, 125}, R"({"ExtendRequest":{"width":1920,"height":1080,"dpi":96,"scale":100,"zoom":125}})"},
      {Message::ExtendInvite{}, R"("ExtendInvite")"},
      {Message::PrivacyState{true, std::nullopt}, R"({"PrivacyState":{"on":true}})"},
      {Message::ClipboardCancel{9, 1, "a newer copy took its place", false},
       R"({"ClipboardCancel":{"seq":9,"item":1,"reason":"a newer copy took its place","from_sender":false}})"},
      {Message::FileRequest{3, 0}, R"({"FileRequest":{"seq":3,"item":0}})"},
      {Message::Paths{Paths{}}, R"({"Paths":{"links":[]}})"},
      {Message::Roster{{RosterEntry{"a", "b", std::nullopt, 0}}}, R"({"Roster":[{"id":"a","name":"b","relay":null}]})"},
  };
  for (const auto& [m, text] : cases) EXPECT_EQ(encode_message(m), text);
}

// A relay text that can't be used becomes null, but a relay of the wrong JSON type refuses the
// Hello. A usable one is kept letter for letter, with its capitals, port and path.
TEST(MessageJson, ReadsHelloRelaysAndDefaults) {
  // This text is 50 characters long, and the relay error below depends on that: 31 characters come
  // before it, 50 belong to it and 9 follow for the relay key, which puts the 5 at column 91.
  // Changing the device means counting again.
  const std::string device = R"({"id":"a","name":"n","os":"Windows","monitors":[]})";
  // The same device as it is written back: app_version, mirroring and platform are missing from
  // the input and come out as an empty text, false and null.
  const std::string written = R"({"id":"a","name":"n","os":"Windows","monitors":[],"app_version":"","mirroring":false,"platform":null})";
  struct Case {
    std::string in;
    std::string out;
  };
  // The last Layout case fixes two more rules. Positions are written in key order, so b, a, ab
  // come out as a, ab, b. A coordinate that is too large is clamped instead of refused: 2000000
  // becomes 1048576.
  const Case cases[] = {
      {R"({"Hello":{"version":4,"device":)" + device + "}}",
       R"({"Hello":{"version":4,"device":)" + written + R"(,"relay":null,"legacy_id":null}})"},
      {R"({"Hello":[4,)" + device + R"(,"https://Relay.Example.net:443/x",null,true]})",
       R"({"Hello":{"version":4,"device":)" + written +
           R"(,"relay":"https://Relay.Example.net:443/x","legacy_id":null,"direct_redial":true}})"},
      {R"({"Hello":{"relay":"ftp://relay.example.net","device":)" + device + R"(,"version":4,"legacy_id":"old"}})",
       R"({"Hello":{"version":4,"device":)" + written + R"(,"relay":null,"legacy_id":"old"}})"},
      {R"({"Hello":{"version":4,"device":)" + device + R"(,"relay":"not a url","direct_redial":false}})",
       R"({"Hello":{"version":4,"device":)" + written + R"(,"relay":null,"legacy_id":null}})"},
      {R"({"DeviceInfo":)" + device + "}", R"({"DeviceInfo":)" + written + "}"},
      {R"({"Layout":{"updated_at":0,"positions":{}}})", R"({"Layout":{"updated_at":0,"positions":{}}})"},
      {R"({"Layout":[5,{"b":[1,2],"a":{"y":-3,"x":2000000},"ab":[0,0]}]})",
       R"({"Layout":{"updated_at":5,"positions":{"a":{"x":1048576,"y":-3},"ab":{"x":0,"y":0},"b":{"x":1,"y":2}}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;

  // Reuses Case, with out holding the expected error text. The empty Hello lacks device as well,
  // but the refusal names version, the first required field in the table.
  const Case errors[] = {
      {R"({"Hello":{}})", "missing field `version` at line 1 column 11"},
      {R"({"Hello":[4]})", "invalid length 1, expected struct variant Message::Hello with 5 elements at line 1 column 12"},
      {R"({"Hello":{"version":65536,"device":)" + device + "}}",
       "invalid value: integer `65536`, expected u16 at line 1 column 25"},
      {R"({"Hello":{"version":4,"device":)" + device + R"(,"relay":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 91"},
      {R"({"Layout":{"updated_at":-1,"positions":{}}})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
  };
  for (const auto& c : errors) EXPECT_EQ(error_of(c.in), c.out) << c.in;
}

// Equality after the round trip holds only for values that reading leaves alone, so the generator
// has to produce finite numbers and texts that are already clean and within their limits. A new
// field with a cleaning rule or a range needs a generator that respects it.
TEST(MessageJson, RoundTripsGeneratedMessagesOfEveryVariant) {
  testing::Generator g(61);
  for (int round = 0; round < 40; ++round) {
    for (std::size_t i = 0; i < Message::kVariants; ++i) {
      Message m = g.message(i);
      // Confirms that the generator built the variant asked for; otherwise one could go untested,
      // and kMessageNames[i] would put the wrong name in the failure texts.
      ASSERT_EQ(m.index(), i);
      std::string text = encode_message(m);
      auto back = decode_message_json(text);
      // ASSERT ends the test here on a refusal, which matters because the next lines read through
      // back.
      ASSERT_TRUE(back) << kMessageNames[i] << ": " << back.error().message() << "\n" << text;
      ASSERT_EQ(*back, m) << kMessageNames[i] << "\n" << text;
      // Compares the bytes as well as the values, since a difference that operator== doesn't see
      // could still change what is written.
      ASSERT_EQ(encode_message(*back), text);
    }
  }
}

}  // namespace
}  // namespace sk::protocol
