// vetra: the fakes' run-time side. A call records itself under its fake's
// lock, so that calls from several threads each count and keep a whole
// record; what a call or a setter touched goes on one list, which the
// reset before each iteration's setup walks, so that a fake never touched
// costs nothing. The call path makes no allocation and calls no function
// a wrapper could stand in for (a wrapped malloc reaches it).
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_base.h"
#include "vetra/vetra_checks.h"
#include "vetra/vetra_fakes.h"

// ---------------------------------------------------------------------------
// Locks, the list of touched fakes, and the objects' sections.

static void vetra_lock(uint32_t* lock) {
  // The exchange gives back the old value, so a 0 means this thread has just taken the lock. After
  // 64 failed tries each further one yields the processor, so that a holder that was preempted can
  // run. The lock is not recursive: a thread that takes it twice spins forever.
  for (unsigned spins = 0; __atomic_exchange_n(lock, 1u, __ATOMIC_ACQUIRE) != 0; ++spins)
    if (spins >= 64)
      sched_yield();
}
static void vetra_unlock(uint32_t* lock) { __atomic_store_n(lock, 0u, __ATOMIC_RELEASE); }

// Head of a lock-free list linked through state->next. The touched flag is what keeps a state from
// being pushed twice, which would make the list loop.
static VetraDetailFakeState* vetra_touched = NULL;
// One clock for every fake, so that first_call stamps of different fakes can be compared. A reset
// does not turn it back: stamps tell an order, not a count of calls.
static uint64_t vetra_call_clock = 0;
// Sections handed over and not yet taken back, linked through their next; vetra_sections_lock
// guards the list and each section's handed mark.
static VetraDetailFakeSection* vetra_fake_sections = NULL;
static uint32_t vetra_sections_lock = 0;

// Puts a fake on the list that vetra_fakes_reset walks. When two threads arrive together, the
// exchange returns 0 to just one of them, and that one does the push.
static void vetra_touch(VetraDetailFakeState* state) {
  // A load first: every call after the first finds the fake touched.
  if (__atomic_load_n(&state->touched, __ATOMIC_ACQUIRE) != 0 ||
      __atomic_exchange_n(&state->touched, 1u, __ATOMIC_ACQ_REL) != 0)
    return;
  // A failed compare-exchange reloads head with the current value, so next has to be set again on
  // each pass before the state is published.
  VetraDetailFakeState* head = __atomic_load_n(&vetra_touched, __ATOMIC_ACQUIRE);
  do
    state->next = head;
  while (!__atomic_compare_exchange_n(&vetra_touched, &head, state, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

// Compares addresses, not names, so a fake of the same name in another object is not taken for
// this one.
static bool vetra_section_holds(const VetraDetailFakeSection* section, const VetraDetailFake* fake) {
  for (const VetraDetailFake* const* at = section->begin; at != section->end; ++at)
    if (*at == fake)
      return true;
  return false;
}

// Makes an object's fakes known by name to the order check and gives each state its way back to
// its description. The handed mark makes a second call harmless: linking the section again would
// point its next at itself or lose part of the list.
extern "C" void vetra__fakes_hand(VetraDetailFakeSection* section) {
  vetra_lock(&vetra_sections_lock);
  if (!section->handed) {
    // Null entries are skipped, and an info that a call has already set is left alone.
    for (const VetraDetailFake* const* at = section->begin; at != section->end; ++at)
      if (*at != NULL && (*at)->state->info == NULL)
        __atomic_store_n(&(*at)->state->info, *at, __ATOMIC_RELEASE);
    section->handed = true;
    section->next = vetra_fake_sections;
    vetra_fake_sections = section;
  }
  vetra_unlock(&vetra_sections_lock);
}

// An object that unloads takes its fakes off the touched list too: their
// records go with it.
extern "C" void vetra__fakes_take_back(VetraDetailFakeSection* section) {
  // Two steps under one lock: the section leaves the list of sections, then the touched list is
  // detached whole and rebuilt without the section's states. Removing single nodes from the middle
  // would clash with threads that push at the head.
  vetra_lock(&vetra_sections_lock);
  for (VetraDetailFakeSection** at = &vetra_fake_sections; *at != NULL; at = &(*at)->next)
    if (*at == section) {
      *at = section->next;
      break;
    }
  section->handed = false;
  VetraDetailFakeState* kept = NULL;
  VetraDetailFakeState* state = __atomic_exchange_n(&vetra_touched, static_cast<VetraDetailFakeState*>(NULL), __ATOMIC_ACQ_REL);
  while (state != NULL) {
    VetraDetailFakeState* const next = state->next;
    // A state without info cannot be matched to a section, so it stays on the list.
    if (state->info == NULL || !vetra_section_holds(section, state->info)) {
      state->next = kept;
      kept = state;
    }
    state = next;
  }
  while (kept != NULL) {
    // Next is read before the push, which overwrites it.
    VetraDetailFakeState* const next = kept->next;
    // The flag has to drop to 0 first, or vetra_touch would return at once and the fake would be
    // missing from the next reset. Should a call touch it in between, that call does the push and
    // the one here finds nothing to do.
    __atomic_store_n(&kept->touched, 0u, __ATOMIC_RELEASE);
    vetra_touch(kept);
    kept = next;
  }
  vetra_unlock(&vetra_sections_lock);
}

// How many history slots are in use: the count of calls until the history is full, its whole
// length from then on.
static size_t vetra_kept(uint32_t calls) { return calls < VETRA_FAKE_HISTORY ? calls : VETRA_FAKE_HISTORY; }

// Returns a fake to its untouched state, clearing just the history slots in use so that the cost
// follows the calls made. It takes no lock on the state, so no call or setter of this fake may be
// running.
static void vetra_fake_clear(VetraDetailFakeState* state) {
  const VetraDetailFake* const fake = state->info;
  // Info is null when a setter touched a fake that was neither called nor handed over; then there
  // are just the state's own fields to clear.
  if (fake != NULL) {
    // Worked out before the count of calls is zeroed below, since the two memsets of the history
    // depend on it.
    const size_t kept = vetra_kept(*fake->calls);
    memset(fake->args, 0, kept * fake->args_size);
    if (fake->returned != NULL)
      memset(fake->returned, 0, kept * fake->returned_size);
    memset(fake->settings, 0, fake->settings_size);
    *fake->calls = 0;
    *fake->dropped = 0;
  }
  state->first_call = 0;
  state->sequence_length = 0;
  state->sequence_used = 0;
  state->given = 0;
  state->next = NULL;
  // Stored last, with release, so that a thread that sees the flag at 0 and touches the fake again
  // also sees the cleared fields, and so that its push is not undone by the null next above.
  __atomic_store_n(&state->touched, 0u, __ATOMIC_RELEASE);
}

void vetra_fakes_reset(void) {
  // A load first: a child forked from a runner that touched no fake writes
  // no page here.
  if (__atomic_load_n(&vetra_touched, __ATOMIC_ACQUIRE) == NULL)
    return;
  // Taking the whole list in one exchange leaves an empty one behind. Next is saved before each
  // clear, which sets it to null.
  VetraDetailFakeState* state = __atomic_exchange_n(&vetra_touched, static_cast<VetraDetailFakeState*>(NULL), __ATOMIC_ACQ_REL);
  while (state != NULL) {
    VetraDetailFakeState* const next = state->next;
    vetra_fake_clear(state);
    state = next;
  }
}

// ---------------------------------------------------------------------------
// Calls and settings.

// The history keeps the last VETRA_FAKE_HISTORY calls, oldest first: past
// that, each call moves the others down one place.
extern "C" VetraDetailFakeCall vetra__fake_called(const VetraDetailFake* fake, const void* args) {
  // Records one call and decides where its result comes from. The caller gets the call's number,
  // which it can hand to vetra__fake_returned once the result is known.
  VetraDetailFakeState* const state = fake->state;
  // A fake whose section was not handed over gets its info here, before it goes on the touched
  // list: without it a reset could not find the counters and the history to clear.
  if (__atomic_load_n(&state->info, __ATOMIC_ACQUIRE) == NULL)
    __atomic_store_n(&state->info, fake, __ATOMIC_RELEASE);
  vetra_touch(state);
  vetra_lock(&state->lock);
  const uint32_t call = *fake->calls;
  size_t slot = call;
  unsigned char* const history = static_cast<unsigned char*>(fake->args);
  unsigned char* const returned = static_cast<unsigned char*>(fake->returned);
  // A full history shifts down one place and the new call takes the last slot. Raising dropped
  // with each shift keeps the rule that call n lies in slot n - dropped: with a history of H, call
  // number H goes to slot H - 1 and dropped becomes 1.
  if (call >= VETRA_FAKE_HISTORY) {
    slot = VETRA_FAKE_HISTORY - 1;
    memmove(history, history + fake->args_size, slot * fake->args_size);
    if (returned != NULL) {
      memmove(returned, returned + fake->returned_size, slot * fake->returned_size);
      // The result of this call is not known yet. Without the clearing, the slot would still show
      // the previous call's result, which the shift copied rather than moved.
      memset(returned + slot * fake->returned_size, 0, fake->returned_size);
    }
    __atomic_store_n(fake->dropped, *fake->dropped + 1, __ATOMIC_RELAXED);
  }
  memcpy(history + slot * fake->args_size, args, fake->args_size);
  // Zero means not called since the last reset. The clock is raised before it is read, so the
  // first stamp given is 1.
  if (state->first_call == 0)
    state->first_call = __atomic_add_fetch(&vetra_call_clock, 1, __ATOMIC_RELAXED);
  VetraDetailFakeCall made = {call, VETRA__FAKE_ZERO, 0};
  // The order of precedence: a custom function, then a sequence, then a fixed result, then zero.
  // Several can be set at once, and the highest wins whichever was set last.
  if (state->given & VETRA__FAKE_CUSTOM) {
    made.from = VETRA__FAKE_CUSTOM;
  } else if ((state->given & VETRA__FAKE_SEQUENCE) && state->sequence_length > 0) {
    made.from = VETRA__FAKE_SEQUENCE;
    // A sequence that has run out repeats its last entry: with a length of 3, successive calls get
    // entries 0, 1, 2, 2, 2.
    made.at = state->sequence_used < state->sequence_length ? state->sequence_used : state->sequence_length - 1;
    if (state->sequence_used < state->sequence_length)
      state->sequence_used++;
  } else if (state->given & VETRA__FAKE_RESULT) {
    made.from = VETRA__FAKE_RESULT;
  }
  // The count stops at its maximum rather than wrap to 0, which would send new calls to the first
  // slots again.
  if (call != UINT32_MAX)
    __atomic_store_n(fake->calls, call + 1, __ATOMIC_RELEASE);
  vetra_unlock(&state->lock);
  return made;
}

// Stores a result after the call was recorded, as a second step with its own turn at the lock.
extern "C" void vetra__fake_returned(const VetraDetailFake* fake, uint32_t call, const void* value) {
  if (fake->returned == NULL)
    return;
  vetra_lock(&fake->state->lock);
  // Other calls may have shifted the history since this one was recorded, so its slot is worked
  // out anew: call 5 with 2 dropped lies in slot 3. A call that has already been shifted out loses
  // its result.
  const uint32_t dropped = *fake->dropped;
  if (call >= dropped && call - dropped < VETRA_FAKE_HISTORY)
    memcpy(static_cast<unsigned char*>(fake->returned) + (call - dropped) * fake->returned_size, value,
           fake->returned_size);
  vetra_unlock(&fake->state->lock);
}

// Notes that a setter gave the fake something, and touches the fake so that the setting ends with
// the next reset even if no call follows.
extern "C" void vetra__fake_given(VetraDetailFakeState* state, int what, size_t sequence_length) {
  vetra_touch(state);
  vetra_lock(&state->lock);
  // A new sequence starts from its first entry, whatever the old one had used up.
  if (what == VETRA__FAKE_SEQUENCE) {
    state->sequence_length = sequence_length;
    state->sequence_used = 0;
  }
  // An empty sequence takes its bit away, so calls fall back to a fixed result or to zero. Other
  // settings add their bit and leave the rest.
  const uint32_t given = what == VETRA__FAKE_SEQUENCE && sequence_length == 0
                             ? state->given & ~static_cast<uint32_t>(VETRA__FAKE_SEQUENCE)
                             : state->given | static_cast<uint32_t>(what);
  __atomic_store_n(&state->given, given, __ATOMIC_RELEASE);
  vetra_unlock(&state->lock);
}

// ---------------------------------------------------------------------------
// The checks. Their messages are made in buffers of their own: what a
// check formats may not reach a wrapped malloc while it holds a lock.

// A recorded argument read back as a checked operand of its own kind.
static VetraDetailValue vetra_arg_value(const unsigned char* slot, const VetraDetailFakeArg* arg) {
  // The values are copied out with memcpy, since a slot is plain bytes and need not be aligned for
  // the argument's type.
  const unsigned char* const at = slot + arg->offset;
  switch (arg->kind) {
    case VETRA__FAKE_ARG_SIGNED:
    case VETRA__FAKE_ARG_UNSIGNED: {
      // Read at its own width, so that the byte order does not matter.
      int64_t i = 0;
      // Both readings are kept because the kind picks one at the end: a single byte 0xFF gives -1
      // as signed and 255 as unsigned.
      uint64_t u = 0;
      if (arg->size == 1) {
        int8_t v;
        memcpy(&v, at, 1);
        i = v;
        u = static_cast<uint8_t>(v);
      } else if (arg->size == 2) {
        int16_t v;
        memcpy(&v, at, 2);
        i = v;
        u = static_cast<uint16_t>(v);
      } else if (arg->size == 4) {
        int32_t v;
        memcpy(&v, at, 4);
        i = v;
        u = static_cast<uint32_t>(v);
      } else if (arg->size == 8) {
        memcpy(&u, at, 8);
        i = static_cast<int64_t>(u);
      } else {
        // An integer of another width, such as 16 bytes, leaves the switch and gets the mark for
        // values that cannot be compared.
        break;
      }
      return arg->kind == VETRA__FAKE_ARG_UNSIGNED ? vetra__value_unsigned(u) : vetra__value_signed(i);
    }
    case VETRA__FAKE_ARG_FLOAT:
      if (arg->size == sizeof(float)) {
        float f;
        memcpy(&f, at, sizeof f);
        return vetra__value_float(static_cast<double>(f));
      }
      // Where long double is as wide as double, this branch takes it; a wider one is narrowed to
      // double below, so digits beyond double's precision do not count.
      if (arg->size == sizeof(double)) {
        double d;
        memcpy(&d, at, sizeof d);
        return vetra__value_float(d);
      }
      if (arg->size == sizeof(long double)) {
        long double d;
        memcpy(&d, at, sizeof d);
        return vetra__value_float(static_cast<double>(d));
      }
      break;
    case VETRA__FAKE_ARG_STRING: {
      // The slot holds the pointer, not the characters: a buffer that changed after the call is
      // read as it is now.
      const char* s;
      memcpy(&s, at, sizeof s);
      return vetra__value_c_string(s);
    }
    default:
      if (arg->size == sizeof(const void*)) {
        const void* p;
        memcpy(&p, at, sizeof p);
        return vetra__value_pointer(p);
      }
      break;
  }
  VetraDetailValue none = vetra__value_pointer(NULL);
  none.size = SIZE_MAX;  // no value of a kind a check compares
  return none;
}

// Recognises the mark that vetra_arg_value leaves on an argument it could not read.
static bool vetra_comparable(VetraDetailValue v) { return !(v.kind == VETRA__VALUE_POINTER && v.size == SIZE_MAX); }

// printf's format with the check's own values for its arguments: each
// conversion takes the next value, read as its kind says.
static void vetra_format_values(char* out, size_t size, const char* format, const VetraDetailValue* values,
                                size_t count) {
  // Throughout, used stays below size and out stays terminated, so the text can be cut at any
  // point.
  size_t used = 0, next = 0;
  out[0] = '\0';
  for (const char* p = format; *p != '\0' && used + 1 < size;) {
    if (*p != '%') {
      out[used++] = *p++;
      out[used] = '\0';
      continue;
    }
    if (p[1] == '%') {
      out[used++] = '%';
      out[used] = '\0';
      p += 2;
      continue;
    }
    // One conversion: flags, width and precision kept, the length dropped.
    char spec[32];
    size_t s = 0;
    spec[s++] = *p++;
    int stars[2] = {0, 0};
    int star_count = 0;
    // The test for the end of the string is needed because strchr also finds the terminator.
    // Stopping at 28 characters leaves exactly the four that an integer conversion adds: two for
    // ll, its letter and the terminator.
    while (*p != '\0' && strchr("-+ #0123456789.*", *p) != NULL && s < sizeof spec - 4) {
      if (*p == '*' && star_count < 2) {
        // A star takes its width or precision from the values, ahead of the value it formats, as
        // in printf; a missing one counts as 0.
        const VetraDetailValue v = next < count ? values[next++] : vetra__value_signed(0);
        stars[star_count++] = v.kind == VETRA__VALUE_FLOAT ? static_cast<int>(v.as.d) : static_cast<int>(v.as.i);
      }
      spec[s++] = *p++;
    }
    // The operands are already widened, so the length says nothing about them; integers get ll
    // below instead. A value of 300 under %hhd therefore prints 300, not 44.
    while (*p != '\0' && strchr("hlLqjzt", *p) != NULL)
      ++p;
    // A format that ends inside a conversion is read as if it ended in s.
    const char conversion = *p != '\0' ? *p++ : 's';
    const VetraDetailValue v = next < count ? values[next++] : vetra__value_pointer(NULL);
    char piece[256];
    int made;
    if (conversion == 'c') {
      spec[s++] = 'c';
      spec[s] = '\0';
      const int c = v.kind == VETRA__VALUE_FLOAT ? static_cast<int>(v.as.d) : static_cast<int>(v.as.i);
      made = star_count == 1 ? snprintf(piece, sizeof piece, spec, stars[0], c) : snprintf(piece, sizeof piece, spec, c);
    } else if (strchr("diouxX", conversion) != NULL) {
      spec[s++] = 'l';
      spec[s++] = 'l';
      spec[s++] = conversion;
      spec[s] = '\0';
      const long long n = v.kind == VETRA__VALUE_FLOAT ? static_cast<long long>(v.as.d) : v.as.i;
      // The number of stars selects the call, because snprintf must get exactly the arguments that
      // spec asks for.
      made = star_count == 2   ? snprintf(piece, sizeof piece, spec, stars[0], stars[1], n)
             : star_count == 1 ? snprintf(piece, sizeof piece, spec, stars[0], n)
                               : snprintf(piece, sizeof piece, spec, n);
    } else if (strchr("eEfFgGaA", conversion) != NULL) {
      spec[s++] = conversion;
      spec[s] = '\0';
      const double d = v.kind == VETRA__VALUE_FLOAT    ? v.as.d
                       : v.kind == VETRA__VALUE_UNSIGNED ? static_cast<double>(v.as.u)
                                                         : static_cast<double>(v.as.i);
      made = star_count == 2   ? snprintf(piece, sizeof piece, spec, stars[0], stars[1], d)
             : star_count == 1 ? snprintf(piece, sizeof piece, spec, stars[0], d)
                               : snprintf(piece, sizeof piece, spec, d);
    } else if (conversion == 'p') {
      spec[s++] = 'p';
      spec[s] = '\0';
      made = star_count == 1 ? snprintf(piece, sizeof piece, spec, stars[0], v.as.p) : snprintf(piece, sizeof piece, spec, v.as.p);
    } else {
      spec[s++] = 's';
      spec[s] = '\0';
      // Anything but a non-null string prints as (?), so that a number under %s is not followed as
      // a pointer.
      const char* text = v.kind == VETRA__VALUE_STRING && v.as.s != NULL ? v.as.s : "(?)";
      made = star_count == 2   ? snprintf(piece, sizeof piece, spec, stars[0], stars[1], text)
             : star_count == 1 ? snprintf(piece, sizeof piece, spec, stars[0], text)
                               : snprintf(piece, sizeof piece, spec, text);
    }
    if (made < 0)
      continue;
    // The result of snprintf is the length it wanted, which can exceed piece, so the length really
    // written is measured.
    const size_t length = strnlen(piece, sizeof piece);
    const size_t room = size - 1 - used;
    const size_t copied = length < room ? length : room;
    memcpy(out + used, piece, copied);
    used += copied;
    out[used] = '\0';
  }
}

// A check's own message, where its operands have one: values[at] is the
// format, the rest its arguments. False when values[at] is no string.
static bool vetra_note_from(const VetraDetailValue* values, size_t at, size_t count) {
  // No operand left means the check came without a message, which is not an error.
  if (at >= count)
    return true;
  if (values[at].kind != VETRA__VALUE_STRING || values[at].as.s == NULL)
    return false;
  char note[512];
  vetra_format_values(note, sizeof note, values[at].as.s, values + at + 1, count - at - 1);
  // The finished note goes through %s, so that a percent sign in it is printed and not read as a
  // conversion.
  vetra__check_note("", "%s", note);
  return true;
}

// There is no else: the fatal call has to leave the function, or the second would report the same
// failure again.
static void vetra_fake_failed(bool fatal, const char* file, int line, const char* message) {
  if (fatal)
    vetra__check_failed_message(file, line, message);
  vetra__expect_failed_message(file, line, message);
}

// The shown text is owned here and freed after the copy; a null one becomes a question mark.
static void vetra_shown(char* out, size_t size, VetraDetailValue v) {
  char* text = vetra_value_shown(v);
  snprintf(out, size, "%s", text != NULL ? text : "?");
  free(text);
}

// Compares one recorded call, numbered from 0, with the expected values. The first fake->arity
// values are the arguments; what follows them is the check's message and its operands.
extern "C" void vetra__fake_check_called_with(bool fatal, const char* file, int line, const char* name,
                                              VetraDetailFakeState* state, uint64_t call, const char* text,
                                              const VetraDetailValue* values, size_t count) {
  (void)text;
  char message[1024];
  const VetraDetailFake* const fake = __atomic_load_n(&state->info, __ATOMIC_ACQUIRE);
  if (fake == NULL) {
    // Never called and never handed over: no call to compare.
    snprintf(message, sizeof message, "%s call %llu of 0: no such call", name, static_cast<unsigned long long>(call));
    vetra_fake_failed(fatal, file, line, message);
    return;
  }
  if (count < fake->arity) {
    snprintf(message, sizeof message, "%s takes %u arguments, the check gives %zu", name, fake->arity, count);
    vetra_fake_failed(fatal, file, line, message);
    return;
  }
  // The call's arguments read under the lock, compared after it.
  VetraDetailValue actual[10];
  vetra_lock(&state->lock);
  const uint32_t calls = *fake->calls;
  const uint32_t dropped = *fake->dropped;
  const bool made = call < calls;
  // With 10 calls made and 2 dropped, call 1 is reported as not kept, call 2 is read from slot 0,
  // and call 10 does not exist.
  const bool kept = made && call >= dropped;
  if (kept) {
    const unsigned char* const slot = static_cast<const unsigned char*>(fake->args) + (call - dropped) * fake->args_size;
    for (unsigned k = 0; k < fake->arity && k < 10; ++k)
      actual[k] = vetra_arg_value(slot, &fake->arg_table[k]);
  }
  vetra_unlock(&state->lock);
  const unsigned long long shown_call = static_cast<unsigned long long>(call);
  if (!made) {
    snprintf(message, sizeof message, "%s call %llu of %u: no such call", name, shown_call, calls);
  } else if (!kept) {
    snprintf(message, sizeof message, "%s call %llu of %u: not kept (the last %d calls are)", name, shown_call, calls,
             VETRA_FAKE_HISTORY);
  } else {
    unsigned k = 0;
    // Stops at the first argument that differs or cannot be compared, and k then names it in the
    // message. The bound of 10 is the size of actual.
    for (; k < fake->arity && k < 10; ++k)
      if (!vetra_comparable(actual[k]) || !vetra__value_holds("==", actual[k], values[k]))
        break;
    if (k == fake->arity || k == 10)
      return;
    if (!vetra_comparable(actual[k])) {
      snprintf(message, sizeof message, "%s call %llu of %u: argument %u has a type the check cannot compare", name,
               shown_call, calls, k);
    } else {
      char got[200], want[200];
      vetra_shown(got, sizeof got, actual[k]);
      vetra_shown(want, sizeof want, values[k]);
      snprintf(message, sizeof message, "%s call %llu of %u: argument %u is %s, expected %s", name, shown_call, calls,
               k, got, want);
    }
  }
  if (!vetra_note_from(values, fake->arity, count))
    snprintf(message + strlen(message), sizeof message - strlen(message), " (the check's message is no string)");
  vetra_fake_failed(fatal, file, line, message);
}

// The operands' texts, split at the commas outside brackets and literals.
static size_t vetra_split_operands(const char* text, const char* starts[], size_t lengths[], size_t most) {
  // The items are pointers into text with lengths, not terminated strings. For f, "a,b", g(1, 2)
  // there are three: the commas inside the literal and the brackets do not split. An empty text
  // gives one item of length 0.
  size_t n = 0;
  const char* item = text;
  int depth = 0;
  char quote = 0;
  for (const char* p = text;; ++p) {
    const char c = *p;
    // The terminator is let through even inside a literal, so that an unclosed quote still ends
    // the loop.
    if (quote != 0 && c != '\0') {
      // The character after a backslash is skipped, so that an escaped quote does not close the
      // literal.
      if (c == '\\' && p[1] != '\0')
        ++p;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if ((c == ',' && depth == 0) || c == '\0') {
      while (*item == ' ')
        ++item;
      size_t length = static_cast<size_t>(p - item);
      while (length > 0 && item[length - 1] == ' ')
        --length;
      // Items beyond most are scanned but not kept, so the returned count fits the caller's
      // arrays.
      if (n < most) {
        starts[n] = item;
        lengths[n] = length;
        ++n;
      }
      if (c == '\0')
        return n;
      item = p + 1;
    }
  }
}

static const VetraDetailFake* vetra_fake_named(const char* name, size_t length) {
  const VetraDetailFake* found = NULL;
  vetra_lock(&vetra_sections_lock);
  // Searches the sections handed over, the latest first. The name is a piece of a longer text, so
  // after the comparison the fake's own name must end there too: f does not match foo.
  for (const VetraDetailFakeSection* s = vetra_fake_sections; s != NULL && found == NULL; s = s->next)
    for (const VetraDetailFake* const* at = s->begin; at != s->end; ++at)
      if (*at != NULL && strncmp((*at)->name, name, length) == 0 && (*at)->name[length] == '\0') {
        found = *at;
        break;
      }
  vetra_unlock(&vetra_sections_lock);
  return found;
}

// Appends what fits and keeps out terminated; out must already hold a terminated string.
static void vetra_append(char* out, size_t size, const char* text, size_t length) {
  const size_t used = strlen(out);
  if (used + 1 >= size)
    return;
  const size_t room = size - 1 - used;
  const size_t copied = length < room ? length : room;
  memcpy(out + used, text, copied);
  out[used + copied] = '\0';
}

// Checks that the first calls of the named fakes came in the order given. The fakes are found
// through the text of the operands, by name, and their first_call stamps are compared.
extern "C" void vetra__fake_check_order(bool fatal, const char* file, int line, const char* text,
                                        const VetraDetailValue* values, size_t count) {
  enum { MOST = 24 };
  const char* starts[MOST];
  size_t lengths[MOST];
  const size_t items = vetra_split_operands(text, starts, lengths, MOST);
  // The fakes are the operands before the first string, which begins the message.
  size_t fakes = 0;
  // Bounding by items, which is at most MOST, also keeps the index inside stamps.
  while (fakes < count && fakes < items && values[fakes].kind != VETRA__VALUE_STRING)
    ++fakes;
  uint64_t stamps[MOST];
  char message[1024];
  for (size_t k = 0; k < fakes; ++k) {
    const VetraDetailFake* const fake = vetra_fake_named(starts[k], lengths[k]);
    if (fake == NULL) {
      snprintf(message, sizeof message, "call order: %.*s is no fake", static_cast<int>(lengths[k]), starts[k]);
      vetra_fake_failed(fatal, file, line, message);
      return;
    }
    stamps[k] = __atomic_load_n(&fake->state->first_call, __ATOMIC_ACQUIRE);
  }
  bool holds = true;
  // Stamps must be set and strictly rising. Repeated calls do not matter: after g, f, g the order
  // f, g fails, since g's first call came earlier. A fake named twice fails too, as its stamp
  // equals itself.
  for (size_t k = 0; k < fakes && holds; ++k)
    holds = stamps[k] != 0 && (k == 0 || stamps[k] > stamps[k - 1]);
  if (holds)
    return;
  // "call order: expected f, g, h; first calls were g, f; h never called"
  message[0] = '\0';
  vetra_append(message, sizeof message, "call order: expected ", 21);
  for (size_t k = 0; k < fakes; ++k) {
    if (k > 0)
      vetra_append(message, sizeof message, ", ", 2);
    vetra_append(message, sizeof message, starts[k], lengths[k]);
  }
  // An insertion sort of the called fakes by stamp. With f at 5, g at 2 and h at 0, order holds g
  // then f, and h is left for the last part of the message.
  size_t order[MOST];
  size_t called = 0;
  for (size_t k = 0; k < fakes; ++k)
    if (stamps[k] != 0) {
      size_t at = called++;
      while (at > 0 && stamps[order[at - 1]] > stamps[k]) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = k;
    }
  // The lengths are counted by hand and must change with the literals.
  vetra_append(message, sizeof message, called > 0 ? "; first calls were " : "; none was called", called > 0 ? 19 : 17);
  for (size_t k = 0; k < called; ++k) {
    if (k > 0)
      vetra_append(message, sizeof message, ", ", 2);
    vetra_append(message, sizeof message, starts[order[k]], lengths[order[k]]);
  }
  // Skipped when no fake was called, since the message has already said so.
  if (called > 0 && called < fakes) {
    bool first = true;
    for (size_t k = 0; k < fakes; ++k)
      if (stamps[k] == 0) {
        vetra_append(message, sizeof message, first ? "; " : ", ", 2);
        vetra_append(message, sizeof message, starts[k], lengths[k]);
        first = false;
      }
    vetra_append(message, sizeof message, " never called", 13);
  }
  if (!vetra_note_from(values, fakes, count))
    vetra_append(message, sizeof message, " (the check's message is no string)", 35);
  vetra_fake_failed(fatal, file, line, message);
}
