#pragma once
// The element names the reading of HTML treats apart; every other name is
// `HtmlTag::Other` and compared by its text.
#include <cstdint>
#include <string_view>

namespace varnix {

// H1 to H6 stay in a row: a heading's level is its distance from H1.
enum class HtmlTag : uint8_t {
  Other, A, Address, AnnotationXml, Applet, Area, Article, Aside, B, Base, Basefont, Bgsound, Big, Blockquote,
  Body, Br, Button, Caption, Center, Code, Col, Colgroup, Dd, Desc, Details, Dialog, Dir, Div, Dl, Dt, Em,
  Embed, Fieldset, Figcaption, Figure, Font, Footer, ForeignObject, Form, Frame, Frameset, H1, H2, H3, H4, H5,
  H6, Head, Header, Hgroup, Hr, Html, I, Iframe, Image, Img, Input, Keygen, Li, Link, Listing, Main, Marquee,
  Math, Menu, Meta, Mi, Mn, Mo, Ms, Mtext, Nav, Nobr, Noembed, Noframes, Noscript, Object, Ol, Optgroup,
  Option, P, Param, Plaintext, Pre, Rb, Rp, Rt, Rtc, Ruby, S, Script, Section, Select, Small, Source, Span,
  Strike, Strong, Style, Sub, Summary, Sup, Svg, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead,
  Title, Tr, Track, Tt, U, Ul, Var, Wbr, Xmp,
};

// `name` in lower case.
HtmlTag htmlTagOf(std::string_view name);

}  // namespace varnix
