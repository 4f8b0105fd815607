/*
 * Serves the spec-file grammar reference as one fixed Markdown text, held in a compile-time
 * constant and handed out by grammar_document as a view. Nothing is read, built or allocated at
 * run time, so the call cannot fail and needs no setup or call order.
 */
#include "spec/grammar.hpp"

namespace quarn::spec {

namespace {

// A raw string literal, so the text is kept byte for byte: quotes, backslashes and backticks need
// no escaping, and the EBNF's "\n" stays the two characters backslash and n rather than a line
// break. The delimiter GRAMMAR lets the text hold sequences such as )" freely; only the closing
// sequence )GRAMMAR" may not appear inside it. The text starts with the '#' right after the
// opening parenthesis and ends with the newline before the closing one. The unnamed namespace
// keeps the constant internal to this file, so callers reach it only through grammar_document.
constexpr std::string_view kGrammar = R"GRAMMAR(# Quarn Spec Grammar

The `.quarn.md` format is CommonMark Markdown with a layered grammar on
top: the title, metadata lines, section headings and bold clause
keywords carry the meaning, and everything else is ordinary Markdown.
This document specifies that grammar in EBNF notation.

## Notation

```
=        definition
|        alternation
,        concatenation
[ ]      optional
{ }      repetition (zero or more)
( )      grouping
"..."    terminal string
'...'    terminal string (single-quoted)
(*...*)  comment
```

## Grammar

```ebnf
(* ──────────────────────── Top-level structure ──────────────────────── *)

spec            = h1_title , [ metadata_block ] , { section } ;
h1_title        = "# " , text_line , newline ;
metadata_block  = { metadata_line | blank_line } ;
                  (* ends at the first H2+ heading *)

metadata_line   = context_line | source_line | schema_line | requires_line ;
context_line    = "context:" , whitespace , text_line , newline ;
source_line     = "source:" , whitespace , value_list , newline ;
schema_line     = "schema:" , whitespace , value_list , newline ;
requires_line   = "requires:" , whitespace , ref_list , newline ;
value_list      = value , { "," , value } ;
value           = glob_pattern | file_path ;
ref_list        = spec_ref , { "," , spec_ref } ;
spec_ref        = md_link | file_path ;
md_link         = "[" , label , "]" , "(" , file_path , [ anchor ] , ")" ;
anchor          = "#" , identifier ;
label           = text ;

(* ──────────────────────── Sections ──────────────────────── *)

section         = heading , [ prose ] , { clause_list } , { section } ;
heading         = heading_marker , whitespace , text_line , newline ;
heading_marker  = "##" | "###" | "####" | "#####" | "######" ;
                  (* depth derived from marker length *)

prose           = { paragraph | code_block | blank_line } ;
                  (* any markdown content that is not a clause list *)

paragraph       = text_line , { text_line } , newline ;

(* ──────────────────────── Clause lists ──────────────────────── *)

clause_list     = { clause_item | given_block | prose_item } ;

clause_item     = "- " , bold_keyword , whitespace , clause_text , newline ,
                  { otherwise_item } , [ hint_block ] ;

given_block     = "- " , bold_given , whitespace , condition_text , newline ,
                  indent , given_body ;

given_body      = { nested_clause | nested_given | prose_item } ;

nested_clause   = indent , "- " , bold_keyword , whitespace , clause_text , newline ,
                  { nested_otherwise } , [ hint_block ] ;

nested_given    = indent , "- " , bold_given , whitespace , condition_text , newline ,
                  indent , indent , given_body ;

otherwise_item  = indent , "- " , bold_otherwise , whitespace , clause_text , newline ,
                  { nested_otherwise } ;

nested_otherwise = indent , indent , "- " , bold_otherwise , whitespace , clause_text , newline ;

prose_item      = "- " , text_line , newline ;
                  (* list item without a bold keyword — treated as prose *)

hint_block      = code_block ;
                  (* code block immediately following a clause is attached as a hint *)

code_block      = "```" , [ language ] , newline , { text_line , newline } , "```" , newline ;

language        = identifier ;

(* ──────────────────────── Keywords ──────────────────────── *)

bold_keyword    = "**" , keyword , "**" ;
bold_given      = "**" , "GIVEN" , "**" ;
bold_otherwise  = "**" , [ pending , whitespace ] , "OTHERWISE" , "**" ;
keyword         = [ pending , whitespace ] , ( obligation | permission | negative ) ;
pending         = "PENDING" ;
obligation      = "MUST"
                | "MUST NOT"
                | "SHOULD"
                | "SHOULD NOT"
                | "MUST ALWAYS"
                | "MUST BY" , whitespace , duration ;

permission      = "MAY" ;
negative        = "WONT" ;

(* ──────────────────────── Duration (for MUST BY) ──────────────────────── *)

duration        = integer , duration_unit ;
duration_unit   = "ms" | "s" | "m" ;
integer         = digit , { digit } ;

(* ──────────────────────── Terminals ──────────────────────── *)

clause_text     = text ;
                  (* the human-readable description of the requirement *)

condition_text  = text ;
                  (* the precondition description for GIVEN *)

text_line       = { character } ;
text            = { character } ;
identifier      = letter , { letter | digit | "_" | "-" } ;
file_path       = { character } ;
                  (* relative path, may include globs *)

glob_pattern    = { character } ;
                  (* e.g. src/**/*.rs *)

whitespace      = " " , { " " } ;
indent          = "  " ;
                  (* two spaces per nesting level *)

newline         = "\n" ;
blank_line      = newline ;
character       = ? any Unicode character except newline ? ;
letter          = ? Unicode letter ? ;
digit           = "0" | "1" | "2" | "3" | "4" | "5" | "6" | "7" | "8" | "9" ;
```

## Structural constraints

These constraints cannot be expressed in EBNF, but the parser enforces
them.

1. **OTHERWISE requires a parent obligation.** An OTHERWISE clause must
be nested (indented) under a MUST, MUST NOT, SHOULD, SHOULD NOT,
MUST ALWAYS or MUST BY clause. It cannot appear at the top level of a
list, nor under MAY, WONT, or GIVEN.

2. **GIVEN scopes its children.** Every clause nested under a GIVEN
inherits its condition. The GIVEN itself is not testable and produces no
test.

3. **OTHERWISE chains are ordered.** Several OTHERWISE clauses under one
parent form a degradation ladder, evaluated in document order.

4. **Sections nest by heading depth.** An H3 under an H2 becomes its
subsection; an H2 after an H3 closes the H3 and stands beside the
earlier H2.

   ```markdown
   ## Orders     → a section
   ### Refunds   → a subsection of Orders
   ## Shipping   → a sibling of Orders
   ```

5. **Metadata appears only between H1 and the first H2.** Metadata lines
after the first section heading are prose.

6. **Hint blocks bind to the preceding clause.** A code block
immediately after a clause, with no intervening prose or blank heading,
is attached to the clause as a generation hint and is not treated as
prose.

7. **Keywords must be bold.** A list item that starts with MUST written
without double asterisks is prose, not a clause.

8. **One H1 per file.** The first H1 names the spec; later H1s are
ignored for naming but parsed as usual.

9. **PENDING modifies any clause-producing keyword.** PENDING is an
optional prefix before any keyword that produces a clause: MUST,
MUST NOT, SHOULD, SHOULD NOT, MAY, WONT, MUST ALWAYS, MUST BY and
OTHERWISE. It cannot stand alone, because a strength is always required,
and it cannot modify GIVEN, which is a grouping construct that never
becomes a clause, so there is no test to defer. A pending clause states
intent but marks the implementation as deferred: the generator must not
write a test for it, and the runner must report it as `pending` (neither
pass, fail nor skip). Removing the "PENDING " prefix promotes the
clause.

   **Pending propagation.** A clause's PENDING flag propagates only to
its OTHERWISE fallback chain: the fallback of a deferred obligation is
itself deferred. An OTHERWISE child is pending when its parent is
pending or when it is written as `**PENDING OTHERWISE**` itself, so a
pending fallback under a non-pending parent is allowed: the main path
ships while the fallback is still being built. PENDING does not
propagate to other nested clauses; each of them is its own obligation
and must carry PENDING itself, so that every clause's strength is
explicit where it is declared.

## Example

```markdown
# Authentication API

context: REST API at `/api/auth` that issues and checks JWT tokens
source: src/auth/
requires: [users](./users.quarn.md)

## Login

Users sign in with a user name and a password.

- **MUST** return a valid JWT token when given correct credentials
- **MUST NOT** reveal through timing differences whether a user name exists
- **MUST BY 200ms** respond to a login request under normal load
  - **OTHERWISE** return a cached session token
  - **OTHERWISE** return 503 with a Retry-After header
- **SHOULD** rate-limit login attempts to 5 per minute per IP
- **MAY** offer an extended "remember me" token expiry
- **WONT** support HTTP basic authentication
- **PENDING MUST** support WebAuthn passkeys

## Session Management

- **GIVEN** a valid session
  - **MUST** refresh the token on each request
  - **MUST ALWAYS** include the CSRF token in responses
- **GIVEN** an expired session
  - **MUST** return 401
  - **SHOULD** include a `reason` field in the response body
```
)GRAMMAR";

}  // namespace

// Returns a view of the literal's static storage, which lasts for the whole program. Callers may
// therefore keep the view, and no copy is made. Every call gives the same characters and length.
std::string_view grammar_document() { return kGrammar; }

}  // namespace quarn::spec
