// Mangled host names: one text naming a node by its host name, its client
// name and two numbers, and the way back.
//
// Form: "<host>*<client>*<a>*<b>", the numbers in signed decimal. A '%' or
// '*' inside a name is written as "%25" or "%2A", so any pair of names comes
// back exactly and equal inputs always give equal texts.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <string>

std::string MangleHostName(const std::string& hostName, const std::string& clientName, int a,
                           int b);

// False (outputs untouched) when the text is not a mangled host name.
bool DemangleHostName(const std::string& mangled, std::string& hostName, std::string& clientName,
                      int& a, int& b);
