# Writes the manual page as plain text with CRLF line ends, which any
# Windows editor opens; made from the one page at build time.
#   cmake -DMANDOC=path -DPAGE=list-primes.1 -DOUTPUT=list-primes.txt -P plain_text_manual.cmake
execute_process(COMMAND "${MANDOC}" -T ascii "${PAGE}" OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc could not format ${PAGE}")
endif()
# mandoc shows bold and underline by overstriking: a character, a
# backspace, and the character again or an underscore. Plain text keeps
# only the last.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
