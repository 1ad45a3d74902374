// The host objects driven through their interfaces, as a plug-in calls them.

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "daw/plugin_vst3/attribute_list.h"
#include "daw/plugin_vst3/component_handler.h"
#include "daw/plugin_vst3/host_application.h"
#include "daw/plugin_vst3/memory_stream.h"
#include "daw/plugin_vst3/plug_frame.h"
#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {
namespace {

// --- common form ---------------------------------------------------------------------------

TEST(HostObject, AnswersFUnknownAndItsOwnInterfaceOnly) {
  // make_host_object returns a Vst3Ptr holding one reference.
  Vst3Ptr<MemoryStream> stream = make_host_object<MemoryStream>();
  // The upcast goes through IBStream, so queryInterface is called on the FUnknown base that a
  // plug-in would hold.
  FUnknown* plugin_view = static_cast<IBStream*>(stream.get());

  void* obj = nullptr;
  // Each successful query adds a reference and returns the same pointer for FUnknown and for
  // IBStream, so the count becomes 1 + 2 = 3.
  ASSERT_EQ(plugin_view->queryInterface(FUnknown::iid.tuid(), &obj), kResultOk);
  EXPECT_EQ(obj, plugin_view);
  ASSERT_EQ(plugin_view->queryInterface(IBStream::iid.tuid(), &obj), kResultOk);
  EXPECT_EQ(obj, plugin_view);
  EXPECT_EQ(stream->reference_count(), 3u);

  // untouched starts out non-null, so the test can see that a refused query leaves the out-pointer
  // as it was and adds no reference.
  void* untouched = &obj;
  EXPECT_EQ(plugin_view->queryInterface(IMessage::iid.tuid(), &untouched), kNoInterface);
  EXPECT_EQ(untouched, &obj);
  EXPECT_EQ(stream->reference_count(), 3u);
  // Releasing the two references the queries added brings the count back to 1. The Vst3Ptr then
  // drops that last one at scope end.
  EXPECT_EQ(plugin_view->release(), 2u);
  EXPECT_EQ(plugin_view->release(), 1u);
}

// Counts its own destruction, so the test sees who let go last.
int g_destroyed = 0;
// A stub list whose destructor increments g_destroyed. Its setters succeed and its getters report
// kResultFalse, since only its lifetime is under test.
class CountedList final : public HostObject<IAttributeList> {
 public:
  ~CountedList() override { ++g_destroyed; }
  tresult setInt(AttrID, int64) noexcept override { return kResultOk; }
  tresult getInt(AttrID, int64&) noexcept override { return kResultFalse; }
  tresult setFloat(AttrID, double) noexcept override { return kResultOk; }
  tresult getFloat(AttrID, double&) noexcept override { return kResultFalse; }
  tresult setString(AttrID, const TChar*) noexcept override { return kResultOk; }
  tresult getString(AttrID, TChar*, uint32) noexcept override { return kResultFalse; }
  tresult setBinary(AttrID, const void*, uint32) noexcept override { return kResultOk; }
  tresult getBinary(AttrID, const void*&, uint32&) noexcept override { return kResultFalse; }
};

TEST(HostObject, IsDroppedWhenEitherSideLetsGoLast) {
  // The counter is global, so it is reset before the scopes below.
  g_destroyed = 0;
  {
    // The plug-in keeps a reference past ours.
    Vst3Ptr<CountedList> ours = make_host_object<CountedList>();
    IAttributeList* plugins = ours.get();
    // addRef returns the new count: 1 from make_host_object plus this one.
    EXPECT_EQ(plugins->addRef(), 2u);
    ours.reset();
    EXPECT_EQ(g_destroyed, 0);
    // The plug-in's release drops the count to 0 and destroys the object at that moment.
    EXPECT_EQ(plugins->release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
  }
  {
    // We keep ours past the plug-in's.
    Vst3Ptr<CountedList> ours = make_host_object<CountedList>();
    IAttributeList* plugins = ours.get();
    plugins->addRef();
    // The plug-in's release leaves the Vst3Ptr's reference in place, so destruction waits until
    // ours leaves scope at the closing brace.
    EXPECT_EQ(plugins->release(), 1u);
    EXPECT_EQ(g_destroyed, 1);
  }
  EXPECT_EQ(g_destroyed, 2);
}

// --- host application ----------------------------------------------------------------------

TEST(HostApplication, NamesTheHostAndCreatesMessagesAndAttributeLists) {
  Vst3Ptr<HostApplication> host = make_host_object<HostApplication>();
  IHostApplication* app = host.get();

  String128 name;
  // Filling the buffer with 0xFF shows that getName writes its own terminator rather than relying
  // on zeroed memory.
  std::memset(name, 0xFF, sizeof(name));
  ASSERT_EQ(app->getName(name), kResultOk);
  EXPECT_EQ(utf16_to_string(name), "DAW Plugin Host");
  // "DAW Plugin Host" is 15 UTF-16 units long, so its NUL sits at index 15.
  EXPECT_EQ(name[15], 0);
  EXPECT_EQ(app->getName(nullptr), kInvalidArgument);

  // The iids are copied into 16-byte TUID arrays, which are passed as the class id and the
  // interface id of createInstance.
  TUID message_id, list_id, other_id;
  std::memcpy(message_id, IMessage::iid.tuid(), 16);
  std::memcpy(list_id, IAttributeList::iid.tuid(), 16);
  std::memcpy(other_id, IBStream::iid.tuid(), 16);

  void* obj = nullptr;
  // Here the class id and the interface id name the same interface. A new message has an empty id
  // and an attribute list that is not null.
  ASSERT_EQ(app->createInstance(message_id, message_id, &obj), kResultOk);
  auto* message = static_cast<IMessage*>(obj);
  EXPECT_STREQ(message->getMessageID(), "");
  ASSERT_NE(message->getAttributes(), nullptr);
  // The caller holds the only reference, so release returns 0 and frees the object.
  EXPECT_EQ(message->release(), 0u);

  ASSERT_EQ(app->createInstance(list_id, list_id, &obj), kResultOk);
  auto* list = static_cast<IAttributeList*>(obj);
  EXPECT_EQ(list->setInt("a", 1), kResultOk);
  EXPECT_EQ(list->release(), 0u);

  // obj is pointed at something first, to show that a refused createInstance sets it to null.
  obj = &name;
  // Mismatched class and interface ids are refused with kNoInterface, and so is a class the host
  // does not create, such as IBStream.
  EXPECT_EQ(app->createInstance(message_id, list_id, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  obj = &name;
  EXPECT_EQ(app->createInstance(other_id, other_id, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // A null class id, a null interface id or a null out-pointer each give kInvalidArgument.
  EXPECT_EQ(app->createInstance(nullptr, list_id, &obj), kInvalidArgument);
  EXPECT_EQ(app->createInstance(list_id, nullptr, &obj), kInvalidArgument);
  EXPECT_EQ(app->createInstance(list_id, list_id, nullptr), kInvalidArgument);
}

// --- memory stream -------------------------------------------------------------------------

TEST(MemoryStream, WritesPastTheEndFillTheGapWithZeros) {
  Vst3Ptr<MemoryStream> stream = make_host_object<MemoryStream>();
  IBStream* s = stream.get();
  int64 at = -1;
  // Seeking to 10 on an empty stream succeeds and reports the new position through the
  // out-pointer.
  ASSERT_EQ(s->seek(10, IBStream::kIBSeekSet, &at), kResultOk);
  EXPECT_EQ(at, 10);
  char four[4] = {'a', 'b', 'c', 'd'};
  int32 written = 0;
  // Writing 4 bytes at position 10 grows the stream to 14 bytes, with bytes 0 to 9 filled with
  // zeros.
  ASSERT_EQ(s->write(four, 4, &written), kResultOk);
  EXPECT_EQ(written, 4);
  const std::vector<std::uint8_t> bytes = stream->bytes();
  ASSERT_EQ(bytes.size(), 14u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10),
            std::vector<std::uint8_t>(10, 0));
  EXPECT_EQ(s->tell(&at), kResultOk);
  EXPECT_EQ(at, 14);

  // Position 12 of a 14-byte stream leaves 2 bytes, so a 100-byte read returns "cd" with read set
  // to 2.
  ASSERT_EQ(s->seek(12, IBStream::kIBSeekSet, nullptr), kResultOk);
  char buffer[100] = {};
  int32 read = -1;
  ASSERT_EQ(s->read(buffer, 100, &read), kResultOk);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  // At or past the end a read gives 0 bytes and still succeeds.
  ASSERT_EQ(s->seek(20, IBStream::kIBSeekSet, nullptr), kResultOk);
  EXPECT_EQ(s->read(buffer, 10, &read), kResultOk);
  EXPECT_EQ(read, 0);
  // A zero-length read with a null count pointer succeeds.
  EXPECT_EQ(s->read(buffer, 0, nullptr), kResultOk);
}

TEST(MemoryStream, SeekAndArgumentEdges) {
  const std::uint8_t ten[10] = {};
  // The stream starts from ten zero bytes, so the End origin is 10.
  Vst3Ptr<MemoryStream> stream = make_host_object<MemoryStream>(std::span<const std::uint8_t>(ten));
  IBStream* s = stream.get();
  int64 at = 0;

  struct Case {
    int64 pos;
    int32 mode;
    tresult result;
    int64 position;  // after the call
  };
  // The cases run in order, each starting where the previous one left off. Set −1 is refused at 0.
  // End + 5 gives 15, past the end. Cur − 3 gives 12. Cur − 13 would be −1, so it is refused and
  // 12 stays. End − 10 gives 0. Mode 3 is refused. End + int64 max overflows and is refused.
  const Case cases[] = {
      {-1, IBStream::kIBSeekSet, kInvalidArgument, 0},
      {5, IBStream::kIBSeekEnd, kResultOk, 15},
      {-3, IBStream::kIBSeekCur, kResultOk, 12},
      {-13, IBStream::kIBSeekCur, kInvalidArgument, 12},
      {-10, IBStream::kIBSeekEnd, kResultOk, 0},
      {4, 3, kInvalidArgument, 0},
      {std::numeric_limits<int64>::max(), IBStream::kIBSeekEnd, kInvalidArgument, 0},
  };
  for (const Case& c : cases) {
    // The trace labels any failure with the case's offset and mode.
    SCOPED_TRACE(std::to_string(c.pos) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(s->seek(c.pos, c.mode, nullptr), c.result);
    ASSERT_EQ(s->tell(&at), kResultOk);
    EXPECT_EQ(at, c.position);
  }

  char byte = 0;
  // Null buffers and negative sizes are refused for both read and write, and so is a null tell
  // pointer.
  EXPECT_EQ(s->read(nullptr, 1, nullptr), kInvalidArgument);
  EXPECT_EQ(s->read(&byte, -1, nullptr), kInvalidArgument);
  EXPECT_EQ(s->write(nullptr, 1, nullptr), kInvalidArgument);
  EXPECT_EQ(s->write(&byte, -1, nullptr), kInvalidArgument);
  EXPECT_EQ(s->tell(nullptr), kInvalidArgument);
  // A write far past anything memory holds is refused rather than taking the host down.
  ASSERT_EQ(s->seek(std::numeric_limits<int64>::max() - 8, IBStream::kIBSeekSet, nullptr),
            kResultOk);
  // One byte at max − 8 would need a buffer of about 2^63 bytes. The stream answers kOutOfMemory
  // and keeps its ten bytes.
  EXPECT_EQ(s->write(&byte, 1, nullptr), kOutOfMemory);
  EXPECT_EQ(stream->bytes().size(), 10u);
}

// --- attribute lists and messages ------------------------------------------------------------

TEST(AttributeList, EachKindSetGetAndReplaced) {
  Vst3Ptr<AttributeList> owned = make_host_object<AttributeList>();
  IAttributeList* list = owned.get();
  int64 i = 0;
  double f = 0;
  const void* data = nullptr;
  uint32 size = 0;
  // 16 units make 32 bytes; getString takes its buffer size in bytes, hence sizeof(text).
  char16 text[16];

  ASSERT_EQ(list->setInt("n", -5), kResultOk);
  ASSERT_EQ(list->getInt("n", i), kResultOk);
  EXPECT_EQ(i, -5);
  // Each key holds one value of one kind. A get of another kind returns kResultFalse, and a set of
  // another kind replaces the value.
  EXPECT_EQ(list->getFloat("n", f), kResultFalse);  // another type
  ASSERT_EQ(list->setFloat("n", 2.5), kResultOk);   // replaces the integer
  EXPECT_EQ(list->getInt("n", i), kResultFalse);
  ASSERT_EQ(list->getFloat("n", f), kResultOk);
  EXPECT_EQ(f, 2.5);

  ASSERT_EQ(list->setString("s", u"hi there"), kResultOk);
  // "hi there" is 8 units plus a NUL, 18 bytes, which fits in 32.
  ASSERT_EQ(list->getString("s", text, sizeof(text)), kResultOk);
  EXPECT_EQ(std::u16string(text), u"hi there");

  const std::uint8_t blob[] = {0, 1, 2, 0, 255};
  ASSERT_EQ(list->setBinary("b", blob, sizeof(blob)), kResultOk);
  ASSERT_EQ(list->getBinary("b", data, size), kResultOk);
  ASSERT_EQ(size, sizeof(blob));
  EXPECT_EQ(std::memcmp(data, blob, sizeof(blob)), 0);
  // Binary data may be null when its size is 0, and it reads back as size 0.
  ASSERT_EQ(list->setBinary("empty", nullptr, 0), kResultOk);
  ASSERT_EQ(list->getBinary("empty", data, size), kResultOk);
  EXPECT_EQ(size, 0u);

  // Missing keys: kResultFalse and nothing written.
  i = 7;
  // Filling with 0x41 bytes makes every char16 read 0x4141, so a failed getString is seen to write
  // nothing.
  std::memset(text, 0x41, sizeof(text));
  EXPECT_EQ(list->getInt("missing", i), kResultFalse);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(list->getString("missing", text, sizeof(text)), kResultFalse);
  EXPECT_EQ(text[0], 0x4141);
  // Asking for binary under a key that holds a float fails just like a missing key.
  EXPECT_EQ(list->getBinary("n", data, size), kResultFalse);

  // Invalid arguments.
  EXPECT_EQ(list->setInt(nullptr, 1), kInvalidArgument);
  EXPECT_EQ(list->getFloat(nullptr, f), kInvalidArgument);
  EXPECT_EQ(list->setString("s", nullptr), kInvalidArgument);
  // A 1-byte buffer cannot hold even one unit, and the call is refused as an invalid argument.
  EXPECT_EQ(list->getString("s", text, 1), kInvalidArgument);
  EXPECT_EQ(list->getString("s", nullptr, 8), kInvalidArgument);
  // Null data with a non-zero size is refused.
  EXPECT_EQ(list->setBinary("b", nullptr, 3), kInvalidArgument);
  EXPECT_EQ(list->getBinary(nullptr, data, size), kInvalidArgument);
}

TEST(AttributeList, StringsFitOnlyWithTheirNul) {
  Vst3Ptr<AttributeList> owned = make_host_object<AttributeList>();
  IAttributeList* list = owned.get();
  // "abcde" needs 6 units, or 12 bytes, counting its NUL.
  ASSERT_EQ(list->setString("t", u"abcde"), kResultOk);
  char16 buffer[8];
  std::memset(buffer, 0x41, sizeof(buffer));
  // 10 bytes hold only 5 units, one short. The call fails but still leaves an empty string,
  // because buffer[0] becomes 0.
  EXPECT_EQ(list->getString("t", buffer, 10), kResultFalse);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(list->getString("t", buffer, 12), kResultOk);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  // Odd sizes count whole units: 11 bytes still hold only 5.
  EXPECT_EQ(list->getString("t", buffer, 11), kResultFalse);

  // A text without NUL within the first 1,048,576 units is refused.
  std::u16string long_text(kMaxAttributeStringUnits, u'x');
  // kMaxAttributeStringUnits units of 'x' with no NUL anywhere, so the scan for the terminator
  // hits the limit and the text is refused.
  std::vector<char16> unterminated(long_text.begin(), long_text.end());
  EXPECT_EQ(list->setString("long", unterminated.data()), kInvalidArgument);
  // Turning the last unit into a NUL puts the terminator within the limit, and the same buffer is
  // then accepted.
  unterminated.back() = 0;
  EXPECT_EQ(list->setString("long", unterminated.data()), kResultOk);
}

TEST(AttributeList, KeysAreTheIdTextWithIllFormedBytesReplaced) {
  Vst3Ptr<AttributeList> owned = make_host_object<AttributeList>();
  IAttributeList* list = owned.get();
  // "k\xff" is not well-formed UTF-8.
  ASSERT_EQ(list->setInt("k\xff", 1), kResultOk);
  int64 value = 0;
  // Both ill-formed forms become the same replacement character.
  EXPECT_EQ(list->getInt("k\xfe", value), kResultOk);
  EXPECT_EQ(value, 1);
  // The replacement character's own UTF-8 bytes EF BF BD name the same key, so a well-formed key
  // matches the ill-formed ones.
  EXPECT_EQ(list->getInt("k\xef\xbf\xbd", value), kResultOk);
}

TEST(Message, KeepsItsIdAndOwnsItsAttributes) {
  Vst3Ptr<Message> owned = make_host_object<Message>();
  IMessage* message = owned.get();
  message->setMessageID("first");
  EXPECT_STREQ(message->getMessageID(), "first");
  // A null id resets the message id to the empty string.
  message->setMessageID(nullptr);
  EXPECT_STREQ(message->getMessageID(), "");
  IAttributeList* attributes = message->getAttributes();
  ASSERT_NE(attributes, nullptr);
  // Repeated calls return the same list object rather than a new one each time.
  EXPECT_EQ(attributes, message->getAttributes());
  // The plug-in may keep the list past the message.
  attributes->addRef();
  // The reference taken just above keeps the list alive after owned.reset() frees the message.
  ASSERT_EQ(attributes->setFloat("x", 1.5), kResultOk);
  owned.reset();
  double x = 0;
  EXPECT_EQ(attributes->getFloat("x", x), kResultOk);
  EXPECT_EQ(x, 1.5);
  // That reference was the last one, so the list is freed here.
  EXPECT_EQ(attributes->release(), 0u);
}

// --- component handler ---------------------------------------------------------------------

// An edit controller whose parameter values the test sets; everything else is refused.
class ValuesController final : public HostObject<IEditController> {
 public:
  // Pairs of parameter id and normalized value, searched by getParamNormalized.
  std::vector<std::pair<ParamID, double>> values;

  tresult initialize(FUnknown*) noexcept override { return kResultOk; }
  tresult terminate() noexcept override { return kResultOk; }
  tresult setComponentState(IBStream*) noexcept override { return kNotImplemented; }
  tresult setState(IBStream*) noexcept override { return kNotImplemented; }
  tresult getState(IBStream*) noexcept override { return kNotImplemented; }
  int32 getParameterCount() noexcept override { return static_cast<int32>(values.size()); }
  tresult getParameterInfo(int32, ParameterInfo&) noexcept override { return kNotImplemented; }
  tresult getParamStringByValue(ParamID, ParamValue, String128) noexcept override {
    return kNotImplemented;
  }
  tresult getParamValueByString(ParamID, TChar*, ParamValue&) noexcept override {
    return kNotImplemented;
  }
  ParamValue normalizedParamToPlain(ParamID, ParamValue v) noexcept override { return v; }
  ParamValue plainParamToNormalized(ParamID, ParamValue v) noexcept override { return v; }
  // The search is linear, and an unknown id reads as 0.
  ParamValue getParamNormalized(ParamID id) noexcept override {
    for (const auto& [pid, value] : values)
      if (pid == id) return value;
    return 0;
  }
  tresult setParamNormalized(ParamID, ParamValue) noexcept override { return kNotImplemented; }
  tresult setComponentHandler(IComponentHandler*) noexcept override { return kResultOk; }
  IPlugView* createView(FIDString) noexcept override { return nullptr; }
};

// The fixture builds the shared state a ComponentHandler works on: a three-slot value buffer, ids
// 100, 200 and 300 mapped to slots 0 to 2, pending-change marks, a gesture queue, an edit counter
// and an optional controller. The handler is made last, from the filled state.
struct HandlerFixture {
  explicit HandlerFixture(Vst3Ptr<IEditController> controller = {}) {
    state->params = std::make_shared<plugin::ParamValueBuffer>(3);
    state->index_by_id = {{100, 0}, {200, 1}, {300, 2}};
    state->pending = std::make_shared<PendingParamChanges>(std::vector<ParamID>{100, 200, 300});
    state->gestures = std::make_shared<plugin::ParamGestureQueue>();
    state->edits = std::make_shared<ControllerEditCounter>();
    state->controller = std::move(controller);
    handler = make_host_object<ComponentHandler>(state);
  }
  // The state is shared, so the test inspects the same objects the handler writes through.
  std::shared_ptr<ComponentHandlerState> state = std::make_shared<ComponentHandlerState>();
  Vst3Ptr<ComponentHandler> handler;
};

TEST(ComponentHandler, PerformEditWritesTheStoreMarksPendingAndCounts) {
  HandlerFixture f;
  IComponentHandler* h = f.handler.get();
  // Slot 1 holds id 200. The edit overwrites 0.1 with 1.25 unclamped, leaves is_changed false,
  // marks only slot 1 pending and counts one edit.
  f.state->params->set_from_host(1, 0.1f);
  ASSERT_EQ(h->performEdit(200, 1.25), kResultOk);  // not clamped
  EXPECT_FLOAT_EQ(f.state->params->get(1), 1.25f);
  EXPECT_FALSE(f.state->params->is_changed(1));
  EXPECT_TRUE(f.state->pending->is_marked(1));
  EXPECT_FALSE(f.state->pending->is_marked(0));
  EXPECT_EQ(f.state->edits->value(), 1u);
  int32 offset = -1;
  // take yields the mark once, with offset 0, and then returns false.
  EXPECT_TRUE(f.state->pending->take(1, offset));
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(f.state->pending->take(1, offset));

  // Not a parameter: still accepted and counted.
  ASSERT_EQ(h->performEdit(999, 0.5), kResultOk);
  // The unknown id 999 marks no slot but still counts as edit number 2.
  EXPECT_EQ(f.state->edits->value(), 2u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_FALSE(f.state->pending->is_marked(i));
}

TEST(ComponentHandler, GestureMarksGoToTheQueueUntilItIsFull) {
  HandlerFixture f;
  IComponentHandler* h = f.handler.get();
  // Each gesture mark carries the id and an end flag: false for begin, true for end.
  ASSERT_EQ(h->beginEdit(100), kResultOk);
  ASSERT_EQ(h->endEdit(100), kResultOk);
  EXPECT_EQ(f.state->gestures->drain(),
            (std::vector<plugin::ParamGestureMark>{{100, false}, {100, true}}));
  // The queue is filled to kParamGestureRoom with begins for id 7. The next begin and the next end
  // both return kResultFalse, and no gesture counts as an edit.
  for (std::size_t i = 0; i < plugin::kParamGestureRoom; ++i)
    ASSERT_EQ(h->beginEdit(7), kResultOk);
  EXPECT_EQ(h->beginEdit(7), kResultFalse);
  EXPECT_EQ(h->endEdit(7), kResultFalse);
  EXPECT_EQ(f.state->edits->value(), 0u);
}

TEST(ComponentHandler, RestartReadsValuesBackOnlyForParamValuesChanged) {
  Vst3Ptr<ValuesController> controller = make_host_object<ValuesController>();
  // The values differ from the buffer's zeros so that a read-back is visible. 2.0 lies outside 0
  // to 1 and is stored as it is.
  controller->values = {{100, 0.25}, {200, 0.5}, {300, 2.0}};
  // share adds a reference, so the test and the handler state both hold the controller.
  HandlerFixture f(Vst3Ptr<IEditController>::share(controller.get()));
  IComponentHandler* h = f.handler.get();

  // kLatencyChanged alone counts as an edit but reads nothing back and marks nothing.
  ASSERT_EQ(h->restartComponent(kLatencyChanged), kResultOk);
  EXPECT_EQ(f.state->edits->value(), 1u);
  EXPECT_EQ(f.state->params->get(0), 0.0f);
  EXPECT_FALSE(f.state->pending->is_marked(0));

  // With kParamValuesChanged set, every slot is read from the controller and marked pending.
  ASSERT_EQ(h->restartComponent(kParamValuesChanged | kLatencyChanged), kResultOk);
  EXPECT_EQ(f.state->edits->value(), 2u);
  EXPECT_FLOAT_EQ(f.state->params->get(0), 0.25f);
  EXPECT_FLOAT_EQ(f.state->params->get(1), 0.5f);
  EXPECT_FLOAT_EQ(f.state->params->get(2), 2.0f);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(f.state->pending->is_marked(i));

  // kIoChanged (2) is not a value change.
  for (std::size_t i = 0; i < 3; ++i) {
    // Each mark is taken so the next restart starts from a clean set.
    int32 offset = 0;
    f.state->pending->take(i, offset);
  }
  ASSERT_EQ(h->restartComponent(kIoChanged), kResultOk);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_FALSE(f.state->pending->is_marked(i));
}

TEST(ComponentHandler, RestartWithoutControllerMarksEverything) {
  HandlerFixture f;
  // Without a controller there is nothing to read, so the values stay 0, yet every slot is still
  // marked and the restart counts as an edit.
  ASSERT_EQ(f.handler->restartComponent(kParamValuesChanged), kResultOk);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(f.state->pending->is_marked(i));
  EXPECT_EQ(f.state->params->get(0), 0.0f);
  EXPECT_EQ(f.state->edits->value(), 1u);
}

TEST(ComponentHandler, ReleasesItsControllerWithTheLastReference) {
  Vst3Ptr<ValuesController> controller = make_host_object<ValuesController>();
  HandlerFixture f(Vst3Ptr<IEditController>::share(controller.get()));
  // The count is 2: the test's Vst3Ptr plus the one in the fixture's state.
  EXPECT_EQ(controller->reference_count(), 2u);
  IComponentHandler* plugins = f.handler.get();
  plugins->addRef();
  f.handler.reset();
  // Dropping our handler pointer and our state pointer leaves the plug-in's reference to keep the
  // handler alive, and the handler still holds the state and its controller.
  f.state.reset();
  EXPECT_EQ(controller->reference_count(), 2u);
  // The last handler reference frees the handler and its state, which drops the controller back to
  // 1.
  EXPECT_EQ(plugins->release(), 0u);
  EXPECT_EQ(controller->reference_count(), 1u);
}

// --- plug frame ----------------------------------------------------------------------------

TEST(PlugFrame, RecordsResizeRequestsUnlessSuppressed) {
  auto state = std::make_shared<PlugFrameState>();
  Vst3Ptr<PlugFrame> frame = make_host_object<PlugFrame>(state);
  IPlugFrame* f = frame.get();
  std::uint32_t width = 0, height = 0;

  ViewRect zero_width{10, 10, 10, 300};
  // Zero width (right equals left) is accepted but not recorded, while a null rect is an invalid
  // argument.
  EXPECT_EQ(f->resizeView(nullptr, &zero_width), kResultOk);
  EXPECT_FALSE(state->take_request(width, height));
  EXPECT_EQ(f->resizeView(nullptr, nullptr), kInvalidArgument);

  ViewRect first{0, 0, 100, 50};
  ViewRect second{10, 20, 410, 320};
  ASSERT_EQ(f->resizeView(nullptr, &first), kResultOk);
  ASSERT_EQ(f->resizeView(nullptr, &second), kResultOk);
  // Only the last request is kept: 410 − 10 = 400 wide and 320 − 20 = 300 high.
  ASSERT_TRUE(state->take_request(width, height));
  EXPECT_EQ(width, 400u);
  EXPECT_EQ(height, 300u);
  EXPECT_FALSE(state->take_request(width, height));

  state->set_suppressed(true);
  // A suppressed request still returns kResultOk but is dropped.
  EXPECT_EQ(f->resizeView(nullptr, &first), kResultOk);
  EXPECT_FALSE(state->take_request(width, height));
}

// A timer handler that only counts its ticks.
class Ticker final : public HostObject<ITimerHandler> {
 public:
  void onTimer() noexcept override { ++ticks; }
  int ticks = 0;
};

class Reader final : public HostObject<IEventHandler> {
 public:
  // Each call reads one byte and so drains it from the pipe. A pipe written once is therefore
  // counted once.
  void onFDIsSet(FileDescriptor fd) noexcept override {
    char byte = 0;
    if (::read(fd, &byte, 1) == 1) ++reads;
  }
  int reads = 0;
};

TEST(PlugFrame, RunLoopServesTimersAndDescriptorsUntilTheFrameGoes) {
  Vst3Ptr<PlugFrame> frame = make_host_object<PlugFrame>(std::make_shared<PlugFrameState>());
  // The frame also answers IRunLoop through queryInterface.
  Vst3Ptr<IRunLoop> loop = query_interface<IRunLoop>(static_cast<IPlugFrame*>(frame.get()));
  ASSERT_TRUE(loop);
  Vst3Ptr<Ticker> ticker = make_host_object<Ticker>();
  Vst3Ptr<Reader> reader = make_host_object<Reader>();
  int fds[2];
  // Writing to fds[1] makes fds[0] readable, which drives the event handler.
  ASSERT_EQ(pipe(fds), 0);

  // The timer period is 1 ms. Registration takes a reference, so the ticker's count becomes 2.
  ASSERT_EQ(loop->registerTimer(ticker.get(), 1), kResultOk);
  ASSERT_EQ(loop->registerEventHandler(reader.get(), fds[0]), kResultOk);
  EXPECT_EQ(ticker->reference_count(), 2u);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  // Blocking iterations wait for either source, and the 5 s deadline keeps the test from hanging
  // if neither fires.
  const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((ticker->ticks < 2 || reader->reads < 1) && g_get_monotonic_time() < give_up) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_GE(ticker->ticks, 2);
  EXPECT_EQ(reader->reads, 1);

  // Unregistering drops the timer's reference, and a second unregister reports kResultFalse.
  EXPECT_EQ(loop->unregisterTimer(ticker.get()), kResultOk);
  EXPECT_EQ(loop->unregisterTimer(ticker.get()), kResultFalse);
  EXPECT_EQ(ticker->reference_count(), 1u);
  // Only the descriptor watch remains registered.
  EXPECT_EQ(frame->registrations(), 1u);

  // The frame going removes what is left.
  loop.reset();
  // Releasing the loop and then the frame removes the remaining watch and gives back the reader's
  // reference.
  frame.reset();
  EXPECT_EQ(reader->reference_count(), 1u);
  // A byte written after the frame is gone is not delivered, so reads stays at 1.
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(reader->reads, 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace daw::vst3
