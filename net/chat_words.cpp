// The chat filter's built-in word list: one word per line, a leading "~" marks a word that is
// masked also inside other words. Words are stored folded, so one spelling per word is enough;
// scripts without spaces between words mark theirs "~".
extern const char rnet_chat_words_text[];
const char rnet_chat_words_text[] =
    // English
    "~fuck\n~fucker\n~fucking\n~motherfucker\n~motherfucking\nfuk\nfck\nfcuk\nfucc\nfuq\nstfu\ngtfo\n"
    "~shit\nshite\nbullshit\nhorseshit\ndipshit\napeshit\n"
    "ass\narse\nasshole\narsehole\nassholes\njackass\ndumbass\nsmartass\nfatass\nbadass\n"
    "bitch\nbitches\nbiatch\nsonofabitch\n"
    "bastard\nbastards\n~cunt\ncunts\ntwat\ntwats\nprick\npricks\ndick\ndicks\ndickhead\n"
    "cock\ncocks\n~cocksucker\npussy\npussies\nwhore\nwhores\nslut\nsluts\nskank\n"
    "wanker\nwank\ntosser\nbollocks\nbellend\nknobhead\nminge\nbugger\n"
    "piss\npissed\npissoff\ndouche\ndouchebag\nscumbag\njerkoff\njizz\ncum\n"
    "~nigger\n~nigga\n~faggot\nfag\nfags\n~retard\nretarded\ntard\nspaz\n~chink\ngook\nspic\n"
    "kike\nwetback\n~tranny\ndyke\ncoon\n"
    "killyourself\nkys\nnazi\nrapist\npedo\npaedo\n~pedophile\n"
    // French
    "merde\nputain\n~salope\nconnard\nconnasse\nencule\nenculer\nbatard\npute\nnique\nnique ta mere\n"
    "fils de pute\ntabarnak\n"
    // Spanish and Portuguese
    "puta\nputo\n~gilipollas\ncabron\npendejo\npendeja\nmierda\njoder\nmaricon\nchinga\n"
    "chingada\nverga\nculero\nhijo de puta\ncaralho\nporra\nfoda\nfoder\nbuceta\nviado\narrombado\n"
    "filho da puta\n"
    // German and Dutch
    "scheisse\nschlampe\n~arschloch\n~hurensohn\nfotze\nwichser\nmissgeburt\nkanake\n"
    "klootzak\n~godverdomme\nkankerlijer\n"
    // Italian
    "cazzo\nstronzo\nstronza\nvaffanculo\nfanculo\nminchia\ncoglione\nputtana\nfiglio di puttana\n"
    // Polish, Czech, Turkish, Scandinavian
    "kurwa\n~skurwysyn\npierdole\njebac\nchuj\nkurva\n~orospu\nsiktir\namk\nvittu\njavla\nfaen\n"
    // Russian and Ukrainian (Cyrillic)
    "блядь\nбля\n~блять\nсука\nсуки\n~хуй\nхуйня\n~пизда\n~пиздец\nебать\nебал\n~ёбаный\n~заебал\n"
    "мудак\nмудила\nгондон\nпидор\n~пидорас\nшлюха\nдолбоёб\nуёбок\nсволочь\nсучка\nдебил\n"
    // Greek
    "μαλάκα\nμαλάκας\nγαμώ\nγαμιέσαι\nπουτάνα\nπούστη\nσκατά\nμουνί\n"
    // Arabic
    "كس\nشرموطة\nمنيوك\nكلب\nزب\nقحبة\nخول\n"
    // Hebrew
    "זונה\nשרמוטה\nמזדיין\nכוס\nבן זונה\n"
    // Hindi (Devanagari)
    "चूतिया\nमादरचोद\nभेनचोद\nबहनचोद\nगांडू\nरंडी\nहरामी\nकुत्ता\nभोसड़ी\n"
    // Thai
    "~ควย\n~เหี้ย\n~สัส\n~หี\n~เย็ด\n~มึง\n~ไอ้สัตว์\n"
    // Chinese
    "~他妈的\n~操你妈\n~傻逼\n~王八蛋\n~婊子\n~狗屎\n~混蛋\n~贱人\n~妈的\n~肏\n"
    // Japanese (kana)
    "~くそ\n~クソ\n~ばか\n~バカ\n~ちんこ\n~まんこ\n~しね\n~死ね\n~きちがい\n"
    // Korean (Hangul)
    "~씨발\n~시발\n~병신\n~개새끼\n~좆\n~미친놈\n~지랄\n~엿먹어\n";
