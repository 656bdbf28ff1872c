# Copies the text file IN to OUT with CR LF line ends, as Windows programs
# such as Notepad expect them; a CR LF already there stays one.
#   cmake -DIN=FILE -DOUT=FILE -P cmake/crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
