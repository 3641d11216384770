/*
 * Turns journal records, already parsed into JSON objects, into text for people: a table line that
 * is the local time plus a body chosen by the record's "event", and a CSV row whose twenty columns
 * follow CsvHeader in order. Missing keys read as empty text or zero, so a partial record still
 * yields a line. Body falls back to the bare event name for events it does not know, and CsvLine
 * reuses Body as the note for events without columns of their own.
 */
#include "journal/format.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include "journal/entry.h"

namespace hv::journal {
namespace {

// A missing key or a value that is not a string gives an empty QString, which the callers rely on
// to print nothing for absent fields.
QString S(const QJsonObject& o, const char* key) {
  return o[key].toString();
}

// Who acted: "ESC (key)", "Update (control)", "Sweep (timer)", "poll",
// ":1.42 (program, pid 42 python3)".
QString SourceText(const QJsonObject& s) {
  const QString actor = S(s, "actor"), name = S(s, "name"), detail = S(s, "detail");
  // An operator record without "via" falls back to "operator"; an unknown actor shows its name, or
  // the actor itself when the name is empty.
  if (actor == "operator")
    return name + " (" + (S(s, "via").isEmpty() ? "operator" : S(s, "via")) + ")";
  if (actor == "timer") return name + " (timer)";
  if (actor == "program") return name + " (program" + (detail.isEmpty() ? "" : ", " + detail) + ")";
  return name.isEmpty() ? actor : name;
}

QString CodeText(const QJsonValue& v) {
  // Anything but a number (null, missing) shows as "-", so joined codes keep their positions: [0,
  // null, 5] becomes "0/-/5".
  return v.isDouble() ? QString::number(v.toInt()) : "-";
}

QString CodesText(const QJsonArray& codes) {
  QStringList parts;
  for (const QJsonValue& v : codes) parts << CodeText(v);
  return parts.join('/');
}

QString ResultText(const QJsonObject& r) {
  if (r["ok"].toBool()) return "ok";
  QString text = "FAILED";
  // A result with "transfers" is a single write's; without it, "failed" counts ticks of a run:
  // failed 2 of transfers 8 gives "FAILED 2 of 8 transfers".
  if (r.contains("transfers"))
    text += " " + QString::number(r["failed"].toInt()) + " of " +
            QString::number(r["transfers"].toInt()) + " transfers";
  else
    text += " " + QString::number(r["failed"].toInt()) + " ticks";
  if (r.contains("cause")) text += ": " + S(r, "cause");
  if (r.contains("detail")) text += " (" + S(r, "detail") + ")";
  return text;
}

QString Texts(const QJsonObject& o) {
  return "main " + S(o, "main") + "  driver " + S(o, "driver") + "  threshold " +
         S(o, "threshold") + "  codes " + CodesText(o["codes"].toArray());
}

int64_t TimeUs(const QJsonObject& o, const char* key) {
  // A missing or unparsable time becomes 0, the epoch, instead of failing the whole line.
  return ParseTimeText(S(o, key).toStdString()).value_or(0);
}

// What happened, after the time.
QString Body(const QJsonObject& o, const QTimeZone& zone) {
  const QString event = S(o, "event");
  const QJsonObject source = o["source"].toObject();
  if (event == "write")
    return SourceText(source) + "  " + S(o, "action") + "  " + Texts(o) + "  " +
           ResultText(o["result"].toObject());
  if (event == "ticks") {
    // mid(11) drops the 11 characters of "yyyy-MM-dd " and keeps the clock time, as the run's date
    // is already at the start of the line.
    const QString until = LocalTime(TimeUs(o, "t"), zone).mid(11);
    return SourceText(source) + "  " + S(o, "sequence") + " " +
           QString::number(o["ticks"].toInt()) + " ticks from " +
           LocalTime(TimeUs(o, "from"), zone).mid(11) + " to " + until + "  main " +
           o["low"]["main"].toString() + " to " + o["high"]["main"].toString() + "  driver " +
           S(o, "driver") + "  " + ResultText(o["result"].toObject()) +
           (o["ongoing"].toBool() ? "  (goes on)" : "");
  }
  if (event == "presence")
    return "poll  " + S(o, "label") + (o.contains("cause") ? "  " + S(o, "cause") : "");
  if (event == "start" || event == "close") {
    const QJsonObject device = o["device"].toObject();
    QString text = event + "  hvpanel " + S(o, "version") + "  profile " + S(o, "profile") +
                   "  device " + (S(device, "name").isEmpty() ? "(none)" : S(device, "name"));
    if (!S(device, "origin").isEmpty()) text += " (from " + S(device, "origin") + ")";
    if (event == "close") text += "  " + Texts(o);
    // toInteger rather than toInt, so a pid above the 32-bit range still prints whole.
    return text + "  pid " + QString::number(o["pid"].toInteger());
  }
  if (event == "device") return "device  " + S(o, "line");
  if (event == "settings not saved")
    return "settings not saved  " + S(o, "file") + ": " + S(o, "cause");
  if (event == "dropped")
    return "dropped  " + QString::number(o["queue_full"].toInteger()) + " records (queue full), " +
           QString::number(o["not_written"].toInteger()) + " (could not be written)";
  return event;
}

QString Csv(QString field) {
  if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
      !field.contains('\r'))
    return field;
  // Quoted only when needed; inner quotes are doubled, so a"b,c becomes "a""b,c".
  return '"' + field.replace('"', "\"\"") + '"';
}

}  // namespace

QString LocalTime(int64_t t_us, const QTimeZone& zone) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(t_us / 1000, zone);
  return t.toString("yyyy-MM-dd HH:mm:ss.zzz");
}

QString TableLine(const QJsonObject& o, const QTimeZone& zone) {
  return LocalTime(TimeUs(o, "t"), zone) + "  " + Body(o, zone);
}

QString CsvHeader() {
  return "time,utc,event,action,actor,source,detail,main,driver,threshold,keep_alive,"
         "code_main,code_driver,code_threshold,code_keep_alive,ok,transfers,failed,cause,note";
}

QString CsvLine(const QJsonObject& o, const QTimeZone& zone) {
  const QJsonObject source = o["source"].toObject();
  const QJsonObject result = o["result"].toObject();
  const QJsonArray codes = o["codes"].toArray();
  const QString event = S(o, "event");
  QString note;
  // A write needs no note: every part of it has a column of its own.
  if (event == "ticks")
    note = QString::number(o["ticks"].toInt()) + " ticks from " + S(o, "from") + ", main " +
           o["low"]["main"].toString() + " to " + o["high"]["main"].toString();
  else if (event == "presence")
    note = S(o, "label") + (o.contains("cause") ? " " + S(o, "cause") : "");
  else if (event == "device")
    note = S(o, "line");
  else if (event != "write")
    note = Body(o, zone);
  // The order of these eleven fields, then the four codes and the five result fields, must match
  // CsvHeader column for column.
  QStringList f{LocalTime(TimeUs(o, "t"), zone),
                S(o, "t"),
                event,
                event == "ticks" ? S(o, "sequence") + " ticks" : S(o, "action"),
                S(source, "actor"),
                S(source, "name"),
                S(source, "detail"),
                S(o, "main"),
                S(o, "driver"),
                S(o, "threshold"),
                o.contains("keep_alive") ? QString::number(o["keep_alive"].toInt()) : ""};
  // Unlike the table's "-", a missing or non-numeric code leaves its cell empty.
  for (int i = 0; i < 4; ++i)
    f << (codes.size() > i && codes[i].isDouble() ? CodeText(codes[i]) : "");
  // The ok cell is empty when the record has no result object, else 1 or 0; a device event's cause
  // comes from the record itself, not from a result.
  f << (result.isEmpty()        ? ""
        : result["ok"].toBool() ? "1"
                                : "0")
    << (result.contains("transfers") ? QString::number(result["transfers"].toInt()) : "")
    << (result.contains("failed") ? QString::number(result["failed"].toInt()) : "")
    << (event == "device" ? S(o, "cause") : S(result, "cause")) << note;
  for (QString& field : f) field = Csv(field);
  return f.join(',');
}

}  // namespace hv::journal
