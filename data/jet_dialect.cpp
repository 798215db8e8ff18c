// Translation of the table scripts' Jet dialect into SQLite's, and the table a query reads.
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "data/ado.h"
#include "platform/text.h"

namespace {

// One lexical piece: Space is a run of white space, Word a name or keyword, Number a run of
// digits, Text a single-quoted literal, Name a name in double quotes or brackets, Punct any other
// single character.
struct Token {
    enum Kind { Space, Word, Number, Text, Name, Punct } kind;
    std::string text;
};

// Bytes 0x80 and above count as word characters, so UTF-8 encoded letters stay inside one word.
bool IsWordChar(unsigned char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Splits SQL into tokens; joining their texts gives the statement back.
std::vector<Token> Tokenize(const std::string& sql) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        size_t start = i;
        Token::Kind kind = Token::Punct;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            kind = Token::Space;
            while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) {
                ++i;
            }
        } else if (c >= '0' && c <= '9') {
            // A token starting with a digit stops at the first non-digit: 3abc becomes Number 3
            // then Word abc, while Pop3Uidl is one Word.
            kind = Token::Number;
            while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') {
                ++i;
            }
        } else if (IsWordChar(c)) {
            kind = Token::Word;
            while (i < sql.size() && IsWordChar(static_cast<unsigned char>(sql[i]))) {
                ++i;
            }
        } else if (c == '\'' || c == '"' || c == '[') {
            // A bracketed name ends at the first ]; a quoted one ends at its next unpaired quote,
            // and an unterminated one runs to the end of the statement.
            kind = c == '\'' ? Token::Text : Token::Name;
            char close = c == '[' ? ']' : static_cast<char>(c);
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close) {
                    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        i += 2;  // a doubled quote stands for itself
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            // Any other character, such as (, ), *, a comma or =, is a one-character Punct token.
            ++i;
        }
        tokens.push_back({kind, sql.substr(start, i - start)});
    }
    return tokens;
}

// Case-insensitive comparison with the token text; white space never matches.
bool Is(const Token& token, const char* word) {
    return token.kind != Token::Space && strcasecmp(token.text.c_str(), word) == 0;
}

// The tokens without the white space between them.
std::vector<Token> Significant(const std::vector<Token>& tokens) {
    std::vector<Token> out;
    for (const Token& t : tokens) {
        if (t.kind != Token::Space) {
            out.push_back(t);
        }
    }
    return out;
}

// Strips the first and last characters of a Name, so [Config] or "Config" gives Config; doubled
// quotes inside are left as they are.
std::string Unquoted(const Token& token) {
    if (token.kind == Token::Name && token.text.size() >= 2) {
        return token.text.substr(1, token.text.size() - 2);
    }
    return token.text;
}

// Two passes: the first collects the lower-cased names in every primary key list, the second
// rewrites column types and copies everything else. Create Table Config(ParamName varchar(255),
// ParamValue memo, primary key (ParamName)) becomes Create Table Config(ParamName TEXT COLLATE
// NOCASE CHECK(length(ParamName)<=255) NOT NULL, ParamValue TEXT COLLATE NOCASE, primary key
// (ParamName)).
std::string TranslateCreateTable(const std::vector<Token>& tokens) {
    // Primary key columns get NOT NULL: SQLite would otherwise let a text key hold NULL.
    std::set<std::string> keys;
    std::vector<Token> sig = Significant(tokens);
    for (size_t i = 0; i + 2 < sig.size(); ++i) {
        if (Is(sig[i], "primary") && Is(sig[i + 1], "key") && Is(sig[i + 2], "(")) {
            for (size_t j = i + 3; j < sig.size() && !Is(sig[j], ")"); ++j) {
                if (sig[j].kind == Token::Word || sig[j].kind == Token::Name) {
                    keys.insert(LowerAscii(Unquoted(sig[j])));
                }
            }
        }
    }
    std::string out;
    std::string column;     // the word before the current one: the column a type belongs to
    std::string columnKey;  // that column's name, unquoted and lower-cased
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Space) {
            out += t.text;
            continue;
        }
        std::string type;
        // Type words count only straight after a name token; after punctuation such as ( or a
        // comma the column is empty, so the same word is copied as a name.
        if (Is(t, "varchar") && !column.empty()) {
            // varchar ( n ): the length becomes a check that makes an over-long text fail.
            size_t j = i + 1;
            std::vector<size_t> parts;
            while (j < tokens.size() && parts.size() < 3) {
                if (tokens[j].kind != Token::Space) {
                    parts.push_back(j);
                }
                ++j;
            }
            if (parts.size() == 3 && Is(tokens[parts[0]], "(") && tokens[parts[1]].kind == Token::Number &&
                Is(tokens[parts[2]], ")")) {
                type = "TEXT COLLATE NOCASE CHECK(length(" + column + ")<=" + tokens[parts[1]].text + ")";
                // Resumes after the closing bracket, so the ( n ) part and the white space inside
                // it are not copied again.
                i = parts[2];
            } else {
                // Without a plain (n) after it, varchar gets no length check.
                type = "TEXT COLLATE NOCASE";
            }
        } else if (Is(t, "memo") && !column.empty()) {
            type = "TEXT COLLATE NOCASE";
        } else if (Is(t, "long") && !column.empty()) {
            type = "INTEGER";
        }
        if (!type.empty()) {
            out += type;
            if (keys.count(columnKey)) {
                out += " NOT NULL";
            }
            // Clearing the column stops the next word from being taken as a second type for it.
            column.clear();
            continue;
        }
        out += t.text;
        bool name = t.kind == Token::Word || t.kind == Token::Name;
        // Punctuation and literals reset the column, so only a name directly before the type,
        // white space aside, is used.
        column = name ? t.text : std::string();
        columnKey = name ? LowerAscii(Unquoted(t)) : std::string();
    }
    return out;
}

}  // namespace

// Only delete * and create table statements change; everything else passes through as given.
std::string TranslateJetStatement(const std::string& statement) {
    std::vector<Token> tokens = Tokenize(statement);
    std::vector<Token> sig = Significant(tokens);
    if (sig.size() >= 3 && Is(sig[0], "delete") && Is(sig[1], "*") && Is(sig[2], "from")) {
        std::string out;
        bool dropped = false;
        for (size_t i = 0; i < tokens.size(); ++i) {
            // The first * token, the one right after delete, is dropped together with one
            // following white-space token, so delete * from t where x=1 becomes delete from t
            // where x=1.
            if (!dropped && Is(tokens[i], "*")) {
                dropped = true;
                if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Space) {
                    ++i;
                }
                continue;
            }
            out += tokens[i].text;
        }
        return out;
    }
    if (sig.size() >= 2 && Is(sig[0], "create") && Is(sig[1], "table")) {
        return TranslateCreateTable(tokens);
    }
    return statement;
}

// Returns the table a plain select reads, or the empty text when it cannot tell: not a select,
// select distinct or all, no top-level from, or from followed by something other than a name, such
// as a subquery's bracket. select * from [Config] where x=1 gives Config.
std::string SelectedTable(const std::string& query) {
    std::vector<Token> sig = Significant(Tokenize(query));
    if (sig.size() < 2 || !Is(sig[0], "select") || Is(sig[1], "distinct") || Is(sig[1], "all")) {
        return "";
    }
    // depth keeps a from inside brackets, such as a subquery or function arguments, from being
    // taken.
    int depth = 0;
    // Stops one short of the end so sig[i + 1] exists; a trailing from gives the empty text.
    for (size_t i = 1; i + 1 < sig.size(); ++i) {
        if (Is(sig[i], "(")) {
            ++depth;
        } else if (Is(sig[i], ")")) {
            --depth;
        } else if (depth == 0 && Is(sig[i], "from")) {
            const Token& table = sig[i + 1];
            return table.kind == Token::Word || table.kind == Token::Name ? Unquoted(table) : std::string();
        }
    }
    return "";
}
