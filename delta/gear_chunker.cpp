#include "delta/gear_chunker.h"

#include <algorithm>
#include <bit>

namespace {

// splitmix64 from the seed 0x571E2, written out so that no run ever depends on a generator. The
// seed was taken because no run of one repeated byte value (zeros, padding) can ever cut with
// these: such a run gives the hash the steady value -kGear[b], whose top 12 bits are never all
// clear, so with an average of 8 KiB or more a long run of one byte gives chunks of max_length
// instead of many tiny ones.
constexpr uint64_t kGear[256] = {
    0x8958020c3d71ea4e, 0x91e39c32e9574d7f, 0xaa650460c8c2490a, 0x7d890042412a9958,
    0x44ddac3ddeacdc52, 0xa71ce2bc31a0dc21, 0xfdefc253d53f88ca, 0xeabf8d7e920d7044,
    0xece7fe4cd5c6d471, 0xe247bf12781b4ea8, 0xaaff1e0cfeb22419, 0x163d4a84a124373a,
    0x543b7c26efa1508f, 0x75532a6eec4c9e20, 0x246d14b434b1e8b4, 0x63025f3d1111cbb9,
    0x26dab7785f67105b, 0xb8328d8ca5c46fdb, 0xcc8319df7b881ea6, 0xd63224ab219eb9dc,
    0xc9ca223010d76857, 0xcf36b03bf82af042, 0xacd93c629e680d00, 0x7de7e6a9eb27fcad,
    0xcec7761b7b1b35ce, 0x52b8ff506ed34667, 0xf931c0189cd2cdb4, 0xf02b8055f4dab70e,
    0x97424c5434a38cc9, 0x7f03c46278c70bff, 0xf8d2bc457b9d08b2, 0xdb41c18561b208df,
    0xa9f9abd78dc3ea14, 0xc69baf620e93f984, 0xc3578f10eb92f759, 0x29a7b99b28bacef5,
    0xa3672d2ae658703f, 0xc553732b46f889d7, 0x7c38d3357dff313a, 0x81b683705cd27c27,
    0xb4ad0035979bf0fe, 0x25bb5154ff627d95, 0x102155c51c1e6835, 0xb9d58f66b2d8c9f9,
    0xe3b59aefbaa11635, 0xd87f9f76f3504357, 0x042386a478e2b764, 0x3870aec119d97825,
    0x7e20ba303f2b4eca, 0x1eeec6483755c516, 0xdc084b9b162273b1, 0x729e1b59c81ac425,
    0x7ad05ad1b65bb80d, 0x0ae4edaf684305e0, 0x9103b4064d9644ff, 0x97283c2a36a48c4d,
    0xa20d6182ac577007, 0x4402148fbf454407, 0x33a2ca7717cb761a, 0xfe28881c4577afad,
    0x72d4b863a0f2b309, 0x7c87988c607cb21e, 0x2be4066e1a35503d, 0x56a2fe25111d3195,
    0x2695d48ecae7bb5d, 0x5aec9882509f8006, 0xb1c45520abc24638, 0xb6b14d2fcac12663,
    0xaa7652978a17ee22, 0x195da9bdd36d29b6, 0x9d2fde12a4826bb7, 0x806d2a7dde84b08c,
    0x545ad597dac04184, 0x6d4f05122baba22b, 0x4fb389acc7ccdd3b, 0x090535001b213bb5,
    0x4f9ae20a7d4bd74c, 0x4210b820f9327510, 0xb30a6ca6dd97f262, 0x00fb8368cd1848ea,
    0x9f05a8baf1518946, 0x11099f86372b4f6d, 0x8eebfa8a6df0ee03, 0xd47f4e04f899f525,
    0x9ec00714cb80f381, 0x51f7417938d79396, 0xfcd5559cd529c43f, 0x4f10845c4f9dc162,
    0xeb43aff41b2f50af, 0xd12faec51fafd609, 0x88629008cca96bf2, 0x0e3dd174fa8ffe14,
    0xd75c8bd0dbbc18f8, 0xc6ed779294f1de96, 0x95b641a9eb8fa74a, 0xcf2e7b30227f09ab,
    0x2725b2ed6e7c735b, 0x56392f8a638d4085, 0x3a0c83081ba54832, 0xb5dbaf60fac9b799,
    0x4c2e6673559e85c1, 0xef4dbaae133b8e7c, 0x1c0bb056756edd72, 0x2047199ec7127839,
    0x972b6a2b595d6125, 0x51c4bf0ee758b8a5, 0x7da5b14bf96fd413, 0x1404cca0e1402e45,
    0x9d5d6ef8bf2bb8a7, 0xee2ed550c19e6767, 0x9ea928edebcd5f99, 0xdc492ae7caf78733,
    0x07d590b43fa7ef63, 0x8d99f7b6177de9e4, 0x76fb619a227c07d3, 0xcd4fd3008a2d8dca,
    0x0aee14ffa6561857, 0x70daebc3aa2fd23a, 0x792259982e37c470, 0x359fc9105fbd8ac9,
    0x80140c1a3925c5b5, 0x3f664467156a92d1, 0x8cc582494c8f9aec, 0xb69fe0c09aff8535,
    0xefa1fb0147dc57cb, 0xaf3b98f568307cbc, 0xcbd50823d5f82a0b, 0xad3ad6098296389d,
    0x786e02b3f510282f, 0x5af1738f4c904198, 0x5c628684d10d28ae, 0x4799773e74311b16,
    0x6d4b5981866f5627, 0x4b204057ddb962e1, 0x8c26fe01892a52e0, 0x08678436f4e40df9,
    0x2889b43d0420cb50, 0x89fedd41d8f4fd55, 0x6a5016f4fe947c32, 0x6428d8a0ea79f178,
    0xe1ee54746f438291, 0x47030cf088a43360, 0xb0cf9d9c575091d9, 0x32ea0e974365054e,
    0x0e7ed3eb6c3b6398, 0xa914e18f3cf52e72, 0xef9e80fd8b81bc1c, 0x236ac097a3a5e4f5,
    0xe4d155bdcf911483, 0x0fcbb0a81628c8c7, 0x6c399026c5897613, 0x013eb80c97907d6b,
    0x37e5f1f17077627d, 0x71d6b4eb63e6bda3, 0x1f92be34d7566750, 0x529effed274e0a7a,
    0x696ea3e537efaef4, 0x6b7b14004a480e48, 0xa09238a32a8b2121, 0xd8ae7b313afa9240,
    0x66b0528fc69fba7b, 0x4c83b4d56f44ca82, 0x663312304d49d72e, 0xece07b06e34f9d82,
    0xb26ce7ba34d77519, 0xfdb9efb18206e10f, 0xa5807c5c4a106777, 0x5e8b268e895a3aac,
    0xb70bd664c03809f2, 0xec177edba4bb60e2, 0x2fd93b7ffad5bc1a, 0x759bb4ca4effa72b,
    0x37137bcab313d712, 0xef15ef809384c536, 0xb954588a5f08f47e, 0xf579ef9826fffeaf,
    0xbc1e62d68dafb199, 0x0158079f6e2b97fa, 0xfa7e58f350ce467f, 0x24bcc61d49b71438,
    0x3cac037900fa7cad, 0x7172b0e7ba93dcaa, 0x5e4322e9c007f27f, 0xe33d98e4f12844c8,
    0xb30a539e06d722da, 0x9ed90ad3c84f6824, 0x48e5ebf5ef59a5b3, 0x83d280704635e36b,
    0xada8aa9414ed40a5, 0xd7af2a848d2a3ea7, 0xc38a1a7272b3d478, 0x82139dc542961fc3,
    0xece154a763f8bc97, 0x9e4686a722523a37, 0xd1e751ec9b5bfa21, 0x75004cf37c5bc0ac,
    0x24516737f29c212b, 0x2e51110e231e12e1, 0x369a776449dfc049, 0x5d0b86a222f9ebc5,
    0x1440c9739f623c17, 0x4d4783798e85712b, 0x7fe1ce565ff13a86, 0xe22ebb52d4b2ff60,
    0x4186df3a74e54eb3, 0xeb14e2dfa1c83d8b, 0x2961a5d946d8385a, 0xc7b15da60c66b4ff,
    0xb04e844e11d914f5, 0x268486fc90624c64, 0xf0ac40646ef2c355, 0xccd221d050cb61d0,
    0xce37feba5faaaf96, 0x1b26984f302da5f0, 0xdae71e84a1370c45, 0x1e3dadd1394a284d,
    0xb644c58e2d63c71c, 0x3d9aefe9fcd9b0f8, 0x8299c48466432e3b, 0x83edb743e69efe1a,
    0x00df0a7d7c4a224a, 0xa5733ea71bbd8cb1, 0xd60c8df767d94687, 0xe70d76a2a2e4da3c,
    0x5f5fd3d8e82a6c35, 0x057327200275d80c, 0xe861889f0ff3b2d2, 0x52462ddc3e563202,
    0x7f9b25e14f9f24c7, 0x4ed26a05a1bab5fe, 0x1371f772854d0eca, 0x6f34ddf803861e45,
    0x35e498bdaa1e9bc3, 0x82d7d83701da283e, 0x9e7ea0ab6dfb6dd5, 0xd8e396c749a04dfe,
    0x37c25abdcfe2c9ef, 0x5fbdf9e86b8e038b, 0x19c9db37464d59ad, 0x00b18e540e4712b5,
    0xf4f3fe7ea6a6c734, 0x1ccefef502b02675, 0x15fc7683a62f52af, 0xfcc2de70dcb23248,
    0x8aa5a319c5594885, 0x2075b5081fa3456f, 0xb426c35b83493563, 0xf35c1297f7f54a84,
    0x44aec63970fec11c, 0xc07657679658d66e, 0x04ccfc39a17f708b, 0xe4183a9b7bda5119,
    0xc61e05e58626d315, 0xef69d8d44c9ee242, 0xae3268f77dda2930, 0x12230e4c1966dd3f,
};

// A mask of the top bits of the hash: the gear hash shifts left, so only its top bits have seen
// the whole 64-byte window.
constexpr uint64_t TopBits(int count) {
  return count <= 0 ? 0 : ~uint64_t(0) << (64 - count);
}

} // namespace

std::span<const uint64_t, 256> GearTable() {
  return std::span<const uint64_t, 256>(kGear);
}

EL_GearChunker::EL_GearChunker(const EL_ChunkParams& params) : params_(params) {
  const int bits = std::countr_zero(params.average_length);
  // One bit either side of the average: enough to keep lengths near it, while a cut found after
  // an edit still tends to be one the unedited file had, so the chunks fall back in step soon.
  early_mask_ = TopBits(bits + 1);
  late_mask_ = TopBits(bits - 1);
}

size_t EL_GearChunker::Scan(std::span<const uint8_t> data, bool& cut) {
  cut = false;
  // A cut may follow the byte that makes the chunk min_length long; the hash starts a window
  // before it, so the first test already sees 64 bytes of content and nothing of the chunk start.
  const uint32_t hash_from = params_.min_length - kGearWindow;
  const uint32_t first_test = params_.min_length - 1; // length before the first tested byte
  size_t at = 0;
  uint64_t hash = hash_;
  while (at < data.size()) {
    const size_t left = data.size() - at;
    const uint8_t* bytes = data.data() + at;
    if (length_ < hash_from) {
      const size_t n = std::min<size_t>(left, hash_from - length_);
      length_ += uint32_t(n);
      at += n;
      continue;
    }
    if (length_ < first_test) {
      const size_t n = std::min<size_t>(left, first_test - length_);
      for (size_t k = 0; k < n; ++k)
        hash = (hash << 1) + kGear[bytes[k]];
      length_ += uint32_t(n);
      at += n;
      continue;
    }
    // The next byte makes the chunk length_ + 1 long.
    const bool early = length_ + 1 < params_.average_length;
    const uint64_t mask = early ? early_mask_ : late_mask_;
    const uint32_t region_end = early ? params_.average_length - 1 : params_.max_length;
    const size_t n = std::min<size_t>(left, region_end - length_);
    size_t k = 0;
    bool found = false;
    while (k < n) {
      hash = (hash << 1) + kGear[bytes[k++]];
      if ((hash & mask) == 0) {
        found = true;
        break;
      }
    }
    length_ += uint32_t(k);
    at += k;
    if (found || length_ == params_.max_length) {
      cut = true;
      length_ = 0;
      hash_ = 0;
      return at;
    }
  }
  hash_ = hash;
  return at;
}
