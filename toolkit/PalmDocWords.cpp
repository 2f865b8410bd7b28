// toolkit/PalmDocWords.cpp -- what pdbprep says of a PalmDOC book's damage, and the verdict show foresees.
#include "toolkit/PalmDocWords.h"

// Puts damage codes into words and foretells whether a send would refuse a book. The phrases are
// fixed strings, and where compressed text can't be decoded the decoder's own reason is joined to
// them. The foresight goes through a reader's findings in the order a send meets them, stops at
// the first that counts, and reduces it to a damage and a status. Nothing is stored here: the
// caller supplies the reader, what is known of a marker, and the damage found at the text's end.
const char* DamageText(Damage damage) {
    switch (damage) {
        case Damage::None:
            return "sound";
        case Damage::FileShorterThanHeader:
            return "the file is shorter than a database header";
        case Damage::FileBeyondSeek:
            return "the file is larger than a seek reaches";
        case Damage::NegativeCount:
            return "the record count reads as 32768 or more";
        case Damage::ListPastEnd:
            return "the record list runs past the end of the file";
        case Damage::RecordInsideList:
            return "a record starts inside the header or the record list";
        case Damage::RecordPastEnd:
            return "a record starts beyond the end of the file";
        case Damage::RecordRunsPastEnd:
            return "the record runs past the end of the file: the file is cut short";
        case Damage::RecordBeforePrevious:
            return "a record starts before the record before it";
        case Damage::Record0ShorterThanPalmDocHeader:
            return "record 0 is shorter than the PalmDOC header";
        case Damage::TextCountOutOfRange:
            return "the PalmDOC header counts text records the database does not hold";
        case Damage::TextRecordTooLong:
            return "a text record is longer than a record may expand to";
        case Damage::TextUndecodable:
            return "a text record's compressed text cannot be decoded";
        case Damage::NoRecord0:
            return "the database has no record 0";
        case Damage::TitledHeadPastEnd:
            return "record 0 ends before its title";
        case Damage::RecordInsideTitledHead:
            return "another record starts inside record 0's title";
        case Damage::AppInfoBeyondSeek:
            return "the application-info block lies beyond what a seek reaches";
    }
    // The switch has no default, so a compiler that checks enum switches can point at a new Damage
    // without words; this line answers for a value outside the enum.
    return "damaged";
}

const char* DecodeFaultText(DecodeFault fault) {
    switch (fault) {
        case DecodeFault::None:
            return "it decodes";
        case DecodeFault::OutputFull:
            return "its text runs past the most a record may expand to";
        case DecodeFault::RunPastInput:
            return "a literal run reaches past the end of the record";
        case DecodeFault::CodeCut:
            return "a back-reference is cut off by the end of the record";
        case DecodeFault::DistanceZero:
            return "a back-reference has a distance of zero";
        case DecodeFault::DistanceBeforeStart:
            return "a back-reference reaches before the start of the record's text";
    }
    return "it cannot be decoded";
}

std::string DamageWords(const PalmDocDamage& damage) {
    std::string words = DamageText(damage.damage);
    // A reason of None is left out, as "cannot be decoded: it decodes" would contradict itself.
    if (damage.damage == Damage::TextUndecodable && damage.fault != DecodeFault::None)
        words += std::string(": ") + DecodeFaultText(damage.fault) + " (reason " +
                 std::to_string(int(damage.fault)) + ")";
    return words;
}

PalmDocDamage PalmDocSendDamage(const PalmDocReader& reader, bool markerDeclared,
                                const PalmDocDamage& tailDamage) {
    // A broken layout comes first because it counts even for a book to which a send adds nothing.
    if (reader.LayoutDamage().Found()) return reader.LayoutDamage();
    const PalmDocAdditions adds = reader.WhatASendAdds();
    if (!adds.MayAdd()) return PalmDocDamage();
    if (reader.TextRecordsDamage().Found()) return reader.TextRecordsDamage();
    // The look at the end comes first: a table is added only after it.
    if (adds.scansBookmarks && tailDamage.Found()) return tailDamage;
    // With no table to add, bookmarks to scan for and no declared marker, this is false: a record
    // in the middle that can't be decoded then doesn't count, as the send wouldn't expand it.
    const bool readsEveryRecord = adds.addsTable || (adds.scansBookmarks && markerDeclared);
    return readsEveryRecord ? reader.DecodeDamage() : PalmDocDamage();
}

Verdict PalmDocVerdict(const PalmDocReader& reader, bool markerDeclared,
                       const PalmDocDamage& tailDamage) {
    Verdict verdict;
    verdict.damage = PalmDocSendDamage(reader, markerDeclared, tailDamage).damage;
    // Zero stands for a send that goes ahead; every kind of damage gives the same status, so the
    // kind is to be had from verdict.damage alone.
    verdict.status = verdict.damage == Damage::None ? 0 : HERR_BAD_DATABASE;
    return verdict;
}
