/*
 * Declares the field maps and record layouts shared by the Dev62 and Dev81 families as
 * compile-time tables and hands the table out through ConfigRecords62. Each RecordLayout gives a
 * type number, the wire and caller sizes for get and then for set, a clear flag, a selector kind
 * and the field list. The R, GetOnly and SetOnly helpers build the common shapes, while entries
 * whose get and set sizes differ, or that need a selector, are written out in full. Several field
 * maps are shared through macros or named by more than one type, so editing one changes every type
 * that uses it.
 */
#include "DEV_Net_SDK/ConfigRecords62.h"

namespace devnet {
namespace {

constexpr Selector kNone = Selector::None;

// Overlay record, 98 wire bytes: the short caller form (type 1, 64 bytes) and the full one (38).
constexpr Field kOverlay1[] = {
    ConstSet(0, 1),      Copy(10, 16, 1),   Copy(11, 20, 4),  Copy(15, 24, 4), Copy(19, 28, 31),
    Copy(51, 0, 1),      Copy(52, 4, 4),    Copy(56, 8, 4),   Enum(61, 1, 5),  Flag(65, 2),
    ConstSet(69, 16),    Op(FieldOp::Rgb, 73, 60),
};
constexpr Field kOverlay38[] = {
    ClearGet(40, 32),  Copy(0, 16, 1),  Copy(1, 17, 1),   Copy(2, 20, 4),  Copy(6, 24, 4),   Copy(10, 28, 1),
    Copy(11, 32, 4),   Copy(15, 36, 4), Copy(19, 40, 31), Copy(51, 72, 1), Copy(52, 76, 4),  Copy(56, 80, 4),
    Copy(60, 73, 1),   Enum(61, 74, 5), Flag(65, 75),     Widen(69, 15),   Op(FieldOp::Rgb, 73, 4),   Copy(85, 96, 1),
    Copy(86, 100, 12),
};

// Text overlay record, 81 wire bytes.
constexpr Field kTextOverlay2[] = {Copy(0, 0, 1), Flag(1, 1), Op(FieldOp::ColourIndex, 5, 2), Copy(17, 4, 64)};
// Type 1003 uses the same 81-byte wire record as type 2 but a 72-byte caller record. It has three
// Widen fields where type 2 has a single ColourIndex op.
constexpr Field kTextOverlay1003[] = {Copy(0, 0, 1), Flag(1, 1),     Widen(5, 2),
                                      Widen(9, 3),   Widen(13, 4),   Copy(17, 8, 64)};

constexpr Field kType3[] = {Copy(4, 0, 1)};
constexpr Field kType1009[] = {Copy(0, 0, 1), Copy(4, 1, 1)};
constexpr Field kType4[] = {Enum(0, 0, 6), Copy(4, 4, 4), Enum(8, 1, 2), Flag(12, 2), Copy(16, 8, 4)};

// Group record of 32 bytes; a set sends it after a two-byte selector.
constexpr Field kGroup42[] = {Op(FieldOp::CodeMap, 0, 0),   Op(FieldOp::GroupKind, 8, 1), Op(FieldOp::Div1024, 12, 4), Copy(16, 8, 4),
                              Copy(20, 12, 4),     Enum(24, 2, 5),      Enum(28, 3, 8)};
// Reads the same 32-byte wire record as kGroup42 into a larger caller record, with one extra Widen
// field and every later field moved along.
constexpr Field kGroup1004[] = {Op(FieldOp::CodeMap, 0, 0), Widen(4, 1),      Op(FieldOp::GroupKind, 8, 2), Op(FieldOp::Div1024, 12, 8),
                                Copy(16, 12, 4),   Copy(20, 16, 4),  Enum(24, 3, 5),      Enum(28, 4, 8)};

// Group record of 15 bytes.
constexpr Field kGroup44[] = {ConstSet(0, 3), Copy(4, 0, 6), Widen(10, 6), Copy(14, 7, 1)};
// The 15-byte counterpart of kGroup44, copying the first four bytes instead of writing a constant.
constexpr Field kGroup1005[] = {Copy(0, 0, 4), Copy(4, 4, 6), Widen(10, 10), Copy(14, 11, 1)};

// Selected value: the i32 on get, the selector byte and the i32 on set.
constexpr Field kSelected1006[] = {Copy(0, 0, 4, FieldDir::Get), Copy(0, 0, 5, FieldDir::Set)};

// Text record, 261 wire bytes.
constexpr Field kText43[] = {Copy(0, 0, 1), Op(FieldOp::CountedText, 1, 4, 257)};
// Covers the same 261-byte wire record as kText43 but with plain copies instead of the CountedText
// op.
constexpr Field kText1008[] = {Copy(0, 0, 1), Copy(1, 4, 256), Copy(257, 1, 1)};

// Network records: dotted addresses and a MAC carried as texts.
#define NETWORK_TEXTS                                                                                  \
  Copy(0, 0, 1), Text(1, 32, 4, 144), Text(33, 32, 148, 144), Text(65, 32, 292, 144), Text(97, 32, 436, 32)
// Types 11 and 1017 share their first five fields through NETWORK_TEXTS; only their tails differ,
// matching caller records of 764 and 1184 bytes.
constexpr Field kNetwork11[] = {NETWORK_TEXTS,        Copy(129, 468, 4),      Copy(133, 472, 1),
                                Text(134, 32, 476, 144), Text(166, 32, 620, 144)};
constexpr Field kNetwork1017[] = {NETWORK_TEXTS,         Copy(129, 468, 16),      Copy(145, 484, 4),
                                  Copy(149, 488, 1),     Text(150, 32, 492, 144), Text(182, 32, 636, 144)};
#undef NETWORK_TEXTS

constexpr Field kType6[] = {ClearGet(0, 128), Copy(0, 0, 127), Copy(128, 128, 4), Flag(132, 132)};
constexpr Field kType7[] = {Copy(0, 0, 1),    Flag(1, 1),       Copy(5, 4, 2),    Copy(7, 6, 6),
                            Copy(13, 12, 4),  Copy(17, 16, 2),  Copy(19, 18, 6),  Copy(25, 24, 4),
                            Copy(29, 28, 5),  Copy(34, 36, 5)};
// ClearGet comes first, ahead of the copies that fill the caller record.
constexpr Field kType8[] = {ClearGet(4, 128),  Copy(0, 0, 1),     Copy(129, 1, 1),   Copy(1, 4, 127),
                            Copy(130, 132, 2), Copy(132, 134, 6), Copy(138, 140, 4), Copy(142, 144, 2),
                            Copy(144, 146, 6), Copy(150, 152, 4)};
constexpr Field kCopy1[] = {Copy(0, 0, 1)};
constexpr Field kCopy4[] = {Copy(0, 0, 4)};
constexpr Field kCopy12[] = {Copy(0, 0, 12)};
constexpr Field kCopy16[] = {Copy(0, 0, 16)};
constexpr Field kCopy32[] = {Copy(0, 0, 32)};
constexpr Field kCopy64[] = {Copy(0, 0, 64)};
constexpr Field kCopy66[] = {Copy(0, 0, 66)};
constexpr Field kCopy453[] = {Copy(0, 0, 453)};
constexpr Field kType1018[] = {Copy(0, 0, 2),      Copy(2, 4, 4),      Copy(6, 8, 128), Copy(134, 136, 4),
                               Copy(138, 140, 128), Copy(266, 268, 64), Copy(330, 332, 1)};

// Schedule records (class 10).
constexpr Field kType17[] = {Copy(0, 0, 1), Copy(1, 4, 4), Copy(5, 8, 448)};
constexpr Field kType18[] = {Copy(0, 0, 1),      Op(FieldOp::LevelMap, 1, 1), Copy(5, 12, 512),    Copy(517, 524, 448),
                             Copy(965, 972, 1),  Widen(966, 973),    First16(970, 976),   First16(986, 1008),
                             Copy(1002, 1040, 1), Copy(1004, 1044, 8)};
// The last entry is spelled out because it carries FieldDir::Set, so the Schedule40 op takes part
// only when encoding.
constexpr Field kType40[] = {Copy(0, 0, 1), Op(FieldOp::Level40, 1, 1), Copy(5, 8, 512), {FieldOp::Schedule40, 517, 0, 0, 0, FieldDir::Set}};
constexpr Field kType19[] = {Copy(0, 0, 1),     Op(FieldOp::LevelMap, 1, 1), Copy(5, 8, 448),   Copy(453, 456, 1),
                             Widen(454, 457),   First16(458, 460),  First16(474, 492), Copy(490, 524, 1),
                             Copy(492, 528, 8)};
constexpr Field kType20[] = {Copy(0, 0, 1),   Copy(1, 4, 448),   Copy(449, 452, 1),
                             Widen(450, 453), Copy(454, 456, 1), Copy(456, 460, 8)};
constexpr Field kType1040[] = {Copy(0, 0, 1),   Copy(1, 4, 448),   Copy(449, 452, 1),
                               Widen(450, 453), Copy(454, 456, 4), Copy(458, 460, 4)};
constexpr Field kType21[] = {Copy(0, 0, 1),      Text(1, 32, 4, 32), Copy(33, 1, 1),    Copy(34, 36, 448),
                             Copy(482, 484, 1),  Widen(483, 485),    Copy(487, 488, 1), Widen(488, 489),
                             Copy(492, 492, 4),  Copy(496, 496, 4),  First16(500, 500), First16(516, 532),
                             Copy(532, 564, 1),  Copy(534, 568, 8)};
constexpr Field kType22[] = {Copy(0, 0, 1),     Copy(1, 4, 448),   Copy(449, 452, 1), Widen(450, 453),
                             Copy(454, 456, 1), Widen(455, 457),   Copy(459, 460, 4), Copy(463, 464, 4),
                             First16(467, 468), First16(483, 500), Copy(499, 532, 1), Copy(501, 536, 8)};
constexpr Field kType24[] = {Copy(0, 0, 1), Text(1, 32, 4, 32), Copy(33, 36, 4), Copy(37, 40, 448)};
constexpr Field kType23[] = {Copy(0, 0, 4), Copy(4, 4, 4),   ConstSet(12, 1),
                             Copy(8, 8, 1), Copy(16, 9, 1),  Copy(17, 12, 4), Copy(21, 16, 4)};
constexpr Field kType25[] = {ClearGet(0, 4), Copy(1, 0, 1)};
constexpr Field kType26[] = {Copy(0, 0, 1), Copy(3, 4, 8)};
constexpr Field kType27[] = {Copy(0, 0, 13), Copy(13, 16, 3)};

// Records of other classes.
constexpr Field kType5[] = {Copy(0, 0, 3), Copy(3, 4, 1), Copy(4, 3, 1)};
constexpr Field kType14[] = {Widen(0, 0), Copy(4, 1, 2)};
constexpr Field kType15[] = {Copy(0, 0, 8), Widen(8, 8), Widen(12, 9)};
constexpr Field kType33[] = {ClearGet(177, 3), Copy(0, 0, 177)};

// Gives a layout identical get and set sizes and no selector; clear defaults to false.
constexpr RecordLayout R(int type, int wire, int caller, std::span<const Field> f, bool clear = false) {
  return {type, wire, caller, wire, caller, clear, kNone, f};
}
// Leaves the set sizes at zero, as for types 1007 and 1025.
constexpr RecordLayout GetOnly(int type, int wire, int caller, std::span<const Field> f) {
  return {type, wire, caller, 0, 0, false, kNone, f};
}
// Leaves the get sizes at zero, as for types 1018, 1019 and 1022.
constexpr RecordLayout SetOnly(int type, int wire, int caller, std::span<const Field> f) {
  return {type, 0, 0, wire, caller, false, kNone, f};
}

// Entries written out in full differ between directions. For type 42, a get moves 32 wire bytes
// while a set moves 34, that is, the 32-byte group after its two-byte selector. Type 1005 goes
// from 15 to 17 wire bytes and from 20 to 22 caller bytes. Type 1006 takes 4 bytes on get and 5 on
// set through kSelected1006's direction-bound copies.
constexpr RecordLayout kRecords[] = {
    R(1, 98, 64, kOverlay1, true),
    R(2, 81, 68, kTextOverlay2),
    R(3, 5, 4, kType3),
    R(4, 20, 12, kType4),
    R(5, 8, 8, kType5),
    R(6, 136, 136, kType6),
    R(7, 39, 44, kType7),
    R(8, 154, 156, kType8),
    R(9, 12, 12, kCopy12),
    R(10, 4, 4, kCopy4),
    R(11, 595, 764, kNetwork11, true),
    R(13, 453, 456, kCopy453),
    R(14, 6, 4, kType14),
    R(15, 16, 12, kType15),
    R(17, 453, 456, kType17, true),
    R(18, 1012, 1052, kType18, true),
    R(19, 500, 536, kType19, true),
    R(20, 464, 468, kType20, true),
    R(21, 542, 576, kType21, true),
    R(22, 509, 544, kType22, true),
    R(23, 25, 20, kType23, true),
    R(24, 485, 488, kType24, true),
    R(25, 2, 4, kType25),
    R(26, 11, 12, kType26, true),
    R(27, 16, 20, kType27, true),
    R(29, 22, 28, kCopy1),
    R(30, 4, 4, kCopy4),
    R(33, 177, 180, kType33),
    R(38, 98, 112, kOverlay38),
    R(39, 32, 32, kCopy32),
    R(40, 1012, 520, kType40),
    {42, 32, 16, 34, 16, false, Selector::Ones, kGroup42},
    R(43, 261, 260, kText43),
    {44, 15, 8, 34, 8, false, Selector::Ones, kGroup44},
    R(46, 1, 1, kCopy1),
    R(49, 1, 1, kCopy1),
    R(50, 1, 1, kCopy1),
    R(51, 1, 1, kCopy1),
    R(52, 1, 1, kCopy1),
    R(58, 1, 1, kCopy1),
    R(1002, 4, 4, kCopy4),
    R(1003, 81, 72, kTextOverlay1003),
    {1004, 32, 20, 34, 22, false, Selector::FromCaller, kGroup1004},
    {1005, 15, 20, 17, 22, false, Selector::FromCaller, kGroup1005},
    {1006, 4, 4, 5, 5, false, kNone, kSelected1006},
    GetOnly(1007, 16, 16, kCopy16),
    R(1008, 261, 260, kText1008),
    R(1009, 5, 2, kType1009),
    R(1017, 611, 1184, kNetwork1017, true),
    SetOnly(1018, 331, 336, kType1018),
    SetOnly(1019, 66, 66, kCopy66),
    SetOnly(1022, 453, 456, kCopy453),
    GetOnly(1025, 64, 64, kCopy64),
    R(1027, 16, 16, kCopy16),
    R(1040, 462, 464, kType1040, true),
    R(1049, 4, 4, kCopy4),
};
// Fails the build if a field of any entry reaches past its record sizes, so a size changed here
// must be matched in its field map.
static_assert(AllFit(kRecords), "every Dev62/Dev81 field lies inside its records");

}  // namespace

std::span<const RecordLayout> ConfigRecords62() { return kRecords; }

}  // namespace devnet
